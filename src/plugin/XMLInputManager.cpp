/*
 * Turns the inputs of an effect definition into host clips and adds the output clip after them.
 * createInputs walks the inputs in order, has createClip define and configure each one, and notes
 * the border mode in the caller's map. The first refused clip ends the walk with false, and clips
 * defined up to then stay in the descriptor. Both methods catch exceptions themselves, so the
 * caller just tests the result.
 */
#include "plugin/XMLInputManager.h"

#include <cctype>
#include <exception>

#include "common/FrameworkKeys.h"
#include "common/Logger.h"

namespace {

Logger& logger() {
    return *Logger::getInstance();
}

// Whether a clip is a mask: as is_mask says when it is given, otherwise when
// the name, lower-cased, mentions a mask or a matte.
bool isMaskInput(const XMLEffectDefinition::InputDef& input) {
    // A given value wins even when it is false: "matte_edge" with is_mask false stays an ordinary
    // clip, while without is_mask its name would make it a mask.
    if (input.isMask.has_value()) return *input.isMask;
    std::string lower = input.name;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes of non-ASCII names have where char is signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("mask") != std::string::npos || lower.find("matte") != std::string::npos;
}

}  // namespace

XMLInputManager::XMLInputManager() {
    logger().logMessage("XMLInputManager::constructor");
}

bool XMLInputManager::createInputs(const XMLEffectDefinition& definition,
                                   OFX::ImageEffectDescriptor& descriptor,
                                   std::map<std::string, std::string>& borderModes) {
    try {
        const std::vector<XMLEffectDefinition::InputDef>& inputs = definition.getInputs();
        logger().logMessage("XMLInputManager: Creating %d input clips from XML",
                            static_cast<int>(inputs.size()));
        for (const XMLEffectDefinition::InputDef& input : inputs) {
            if (createClip(input, descriptor) == nullptr) {
                logger().logMessage(LOG_DEBUG, "XMLInputManager: ERROR - createClip returned null for '%s'",
                                    input.name.c_str());
                return false;
            }
            // Written only once the clip exists. After a failure the map keeps the entries of the
            // inputs already handled.
            borderModes[input.name] = input.borderMode;
        }
        OFX::ClipDescriptor* output = descriptor.defineClip(FrameworkKeys::kOutputClip);
        if (output == nullptr) {
            logger().logMessage(LOG_DEBUG, "XMLInputManager: ERROR - output clip creation returned null");
            return false;
        }
        output->addSupportedComponent(OFX::ePixelComponentRGBA);
        output->setSupportsTiles(true);
        logger().logMessage(LOG_INFO, "✓ XML clips created successfully!");
        return true;
    } catch (const std::exception& e) {
        logger().logMessage(LOG_DEBUG, "XMLInputManager: EXCEPTION in createInputs: %s", e.what());
    } catch (...) {
        logger().logMessage(LOG_DEBUG, "XMLInputManager: UNKNOWN EXCEPTION in createInputs");
    }
    return false;
}

// Turns a thrown error into null, so createInputs has one kind of failure to check. The log line
// then names the input concerned.
OFX::ClipDescriptor* XMLInputManager::createClip(const XMLEffectDefinition::InputDef& input,
                                                 OFX::ImageEffectDescriptor& descriptor) {
    try {
        OFX::ClipDescriptor* clip = descriptor.defineClip(input.name);
        if (clip == nullptr) {
            logger().logMessage(LOG_DEBUG, "XMLInputManager: ERROR - defineClip returned null for '%s'",
                                input.name.c_str());
            return nullptr;
        }
        clip->addSupportedComponent(OFX::ePixelComponentRGBA);
        clip->setTemporalClipAccess(false);
        clip->setSupportsTiles(true);
        clip->setOptional(input.optional);
        setBorderModeProps(clip, input.borderMode);
        // Called just for masks; other clips keep the flag's default.
        if (isMaskInput(input)) clip->setIsMask(true);
        return clip;
    } catch (const std::exception& e) {
        logger().logMessage(LOG_DEBUG, "XMLInputManager: EXCEPTION in createClip for '%s': %s",
                            input.name.c_str(), e.what());
    } catch (...) {
        logger().logMessage(LOG_DEBUG, "XMLInputManager: UNKNOWN EXCEPTION in createClip for '%s'",
                            input.name.c_str());
    }
    return nullptr;
}

void XMLInputManager::setBorderModeProps(OFX::ClipDescriptor* /*clip*/, const std::string& /*borderMode*/) {}
