// The parameter-change dispatch: the host's instance-changed action for one
// parameter, routed to the framework's own controls or to the base class.
//
// Runs on the host thread that reports the change, possibly while a render of
// the same instance runs on another; it takes paramMutex only inside the
// preset operations, and never across a host call.

#include <climits>
#include <stdexcept>
#include <string>

#include "common/DesktopLinks.h"
#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "effect/GenericEffect.h"

namespace FK = FrameworkKeys;

namespace {

// The message id of every error posted for a failed user action.
constexpr const char* kUserErrorMessageId = "velkon_ash.user_error";

Logger& log() {
    return *Logger::getInstance();
}

// Sets a flag for one scope, however the scope is left.
class FlagScope {
  public:
    explicit FlagScope(std::atomic<bool>& flag) : flag(flag) { flag.store(true); }
    ~FlagScope() { flag.store(false); }

  private:
    std::atomic<bool>& flag;
};

}  // namespace

void GenericEffect::changedParam(const OFX::InstanceChangedArgs& args, const std::string& paramName) {
    log().logMessage(LOG_INFO, "changedParam called: paramName='%s'", paramName.c_str());
    try {
        rebuildPendingStemDropdowns();
    } catch (const std::exception& e) {
        log().logMessage(LOG_ERROR, "changedParam stem rebuild exception: %s", e.what());
    } catch (...) {
        log().logMessage(LOG_ERROR, "changedParam stem rebuild unknown exception");
    }

    if (changedHelpButton(paramName)) return;
    if (changedPresetControl(args, paramName)) return;
    if (definition.hasAudioReactive()) {
        try {
            if (changedAudioControl(args, paramName)) return;
        } catch (const std::exception& e) {
            log().logMessage(LOG_ERROR, "changedParam audio handler exception for '%s': %s",
                             paramName.c_str(), e.what());
            return;
        } catch (...) {
            log().logMessage(LOG_ERROR, "changedParam audio handler unknown exception for '%s'",
                             paramName.c_str());
            return;
        }
    }
    if (changedFlushCache(paramName)) return;
    OFX::ImageEffect::changedParam(args, paramName);
}

bool GenericEffect::changedHelpButton(const std::string& paramName) {
    std::string url;
    if (paramName == FK::kTutorialsButton || paramName == FK::kGetHelp)
        url = DesktopLinks::helpPageUrl();
    else if (paramName == FK::kDownloadAudioTool)
        url = DesktopLinks::audioToolDownloadUrl();
    else
        return false;
    if (url.empty()) {
        log().logMessage(LOG_DEBUG, "'%s': no address set - nothing opened", paramName.c_str());
        return true;
    }
    std::string reason;
    try {
        if (DesktopLinks::openUrl(url, &reason)) return true;
    } catch (const std::exception& e) {
        reason = e.what();
        log().logMessage(LOG_ERROR, "Failed to open URL '%s': %s", url.c_str(), reason.c_str());
    }
    postUserError("Could not open " + url + ": " + reason + ".");
    return true;
}

bool GenericEffect::changedPresetControl(const OFX::InstanceChangedArgs& args, const std::string& paramName) {
    const bool userMenu = paramName == FK::kPresetList;
    const bool factoryMenu = paramName == FK::kFactoryPresetList;
    if (!userMenu && !factoryMenu && paramName != FK::kSavePreset && paramName != FK::kLoadPreset &&
        paramName != FK::kDeletePreset && paramName != FK::kRefreshPresets)
        return false;

    try {
        if (factoryMenu || userMenu) {
            if (refreshingPresetLists.load()) return true;
            // The instance itself puts the menus on an option (after a save,
            // a load, a reset or a refresh): only a user's choice loads.
            if (args.reason == OFX::eChangePluginEdit) {
                log().logMessage(LOG_DEBUG, "'%s' set by the plug-in - not loading", paramName.c_str());
                return true;
            }
            populatePresetNamesOnce();
            OFX::ChoiceParam* menu = hostChoice(paramName);
            if (!menu) return true;
            const int index = menu->getValue();
            if (factoryMenu) {
                if (index > 0) {
                    log().logMessage(LOG_INFO, "Factory preset dropdown changed to index %d - auto-loading",
                                     index);
                    handleFactoryPresetLoad();
                }
            } else if (index == 1) {
                log().logMessage(LOG_INFO, "Load Defaults selected - resetting to XML defaults");
                loadDefaultValues();
                menu->setValue(0);
                if (OFX::ChoiceParam* factory = hostChoice(FK::kFactoryPresetList)) factory->setValue(0);
            } else if (index >= FK::kFirstUserPresetOption) {
                log().logMessage(LOG_INFO, "Preset dropdown changed to index %d - auto-loading", index);
                handlePresetLoad();
            }
        } else if (paramName == FK::kSavePreset) {
            log().logMessage(LOG_INFO, "Save Preset button clicked!");
            handlePresetSave();
        } else if (paramName == FK::kLoadPreset) {
            log().logMessage(LOG_INFO, "Load Preset button clicked!");
            handlePresetLoad();
        } else if (paramName == FK::kDeletePreset) {
            log().logMessage(LOG_INFO, "Delete Preset button clicked!");
            handlePresetDelete();
        } else {
            log().logMessage(LOG_INFO, "Refresh Presets button clicked!");
            if (!hostCaps.presetPrePop) refreshAllPresetMenus();
        }
        // Whatever the action did or refused, neither menu is left on a
        // preset gone from its folder.
        settlePresetMenus();
    } catch (const std::exception& e) {
        log().logMessage(LOG_ERROR, "changedParam preset handler exception for '%s': %s", paramName.c_str(),
                         e.what());
    } catch (...) {
        log().logMessage(LOG_ERROR, "changedParam preset handler unknown exception for '%s'",
                         paramName.c_str());
    }
    return true;
}

void GenericEffect::postUserError(const std::string& text) noexcept {
    try {
        sendMessage(OFX::Message::eMessageError, kUserErrorMessageId, text);
    } catch (...) {
        // The failure is in the log already; a host that cannot show it is left alone.
    }
}

void GenericEffect::refreshAllPresetMenus() {
    const MenuChoice user = menuChoice(FK::kPresetList);
    const MenuChoice factory = menuChoice(FK::kFactoryPresetList);
    {
        FlagScope refreshing(refreshingPresetLists);
        refreshPresetList();
        refreshFactoryPresetList();
        restoreMenuChoice(FK::kPresetList, user, FK::kFirstUserPresetOption);
        restoreMenuChoice(FK::kFactoryPresetList, factory, FK::kFirstFactoryPresetOption);
    }
    if (definition.hasAudioReactive()) refreshStemDropdowns();
}

bool GenericEffect::changedFlushCache(const std::string& paramName) {
    if (paramName != FK::kFlushCache) return false;
    try {
        if (paramExists(FK::kFlushCacheCounter)) {
            OFX::IntParam* counter = fetchIntParam(FK::kFlushCacheCounter);
            const int value = counter->getValue();
            // Any other value invalidates the cache; past the int range it wraps to 0.
            const int next = value == INT_MAX ? 0 : value + 1;
            counter->setValue(next);
            log().logMessage(LOG_INFO,
                             "flush_cache: bumped _flush_cache_counter %d → %d (invalidates host cache)",
                             value, next);
        }
    } catch (const std::exception& e) {
        log().logMessage(LOG_ERROR, "flush_cache exception: %s", e.what());
    }
    return true;
}
