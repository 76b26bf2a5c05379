// The layouts of XMLParameterManager: the legacy single page and the paged
// layout with its column packing, padding columns and overflow pages.

#include "plugin/XMLParameterManager.h"

#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "definition/ColumnPacking.h"
#include "plugin/CheckedDefine.h"

namespace {

using ParameterDef = XMLEffectDefinition::ParameterDef;
using UIGroupDef = XMLEffectDefinition::UIGroupDef;
using UIParameterDef = XMLEffectDefinition::UIParameterDef;
using UIPageDef = XMLEffectDefinition::UIPageDef;

// A padding column holds this many disabled booleans, one per row.
constexpr int kPaddingRows = ColumnPacking::kRowsPerColumn;
// The host adds one tab of its own (the settings page) after the user pages;
// more tabs than this in total turn the host's tab bar into a drop-down.
constexpr int kTabsBeforeDropdown = 5;
// Label of padding groups and booleans: a single blank, so they show nothing.
constexpr const char* kBlankLabel = " ";

Logger& logger() {
    return *Logger::getInstance();
}

using Creator = void (*)(XMLParameterManager&, const ParameterDef&, OFX::ImageEffectDescriptor&);

// Calls one creator and drops its result (the layouts look descriptors up by
// name when they need them).
template <auto create>
void createWith(XMLParameterManager& manager, const ParameterDef& param, OFX::ImageEffectDescriptor& desc) {
    (manager.*create)(param, desc);
}

// The creator of a definition type, or null for a type that makes no host
// parameter.
Creator creatorFor(ParameterType type) {
    switch (type) {
        case ParameterType::Double:
        case ParameterType::Float:
            return createWith<&XMLParameterManager::createDoubleParam>;
        case ParameterType::Int:
            return createWith<&XMLParameterManager::createIntParam>;
        case ParameterType::Bool:
            return createWith<&XMLParameterManager::createBooleanParam>;
        case ParameterType::Choice:
            return createWith<&XMLParameterManager::createChoiceParam>;
        case ParameterType::Color:
            return createWith<&XMLParameterManager::createColorParam>;
        case ParameterType::Vec2:
            return createWith<&XMLParameterManager::createVec2Param>;
        case ParameterType::Vec3:
            return createWith<&XMLParameterManager::createVec3Param>;
        case ParameterType::ColorRGBA:
            return createWith<&XMLParameterManager::createColorRGBAParam>;
        case ParameterType::String:
            return createWith<&XMLParameterManager::createStringParam>;
        case ParameterType::FilePath:
            return createWith<&XMLParameterManager::createFilePathParam>;
        case ParameterType::PushButton:
            return createWith<&XMLParameterManager::createPushButtonParam>;
        case ParameterType::Curve:
            return createWith<&XMLParameterManager::createCurveParam>;
        case ParameterType::Vec4:
        case ParameterType::Unsupported:
            break;
    }
    return nullptr;
}

// The group parameter "_grp_<name>" of a UI group, labelled with its name,
// opened or closed as the group says, its tooltip as hint.
OFX::GroupParamDescriptor* defineUIGroup(const UIGroupDef& group, OFX::ImageEffectDescriptor& desc) {
    const std::string key = std::string(FrameworkKeys::kDefinitionGroupPrefix) + group.name;
    OFX::GroupParamDescriptor* g = CheckedDefine::require(desc.defineGroupParam(key), "group", key);
    g->setLabels(group.name, group.name, group.name);
    g->setOpen(group.open);
    if (!group.tooltip.empty()) g->setHint(group.tooltip);
    return g;
}

// The descriptor that a definition parameter reference names, or null. A
// definition parameter is never a page or a group: when such a name finds
// one, the parameter itself was not created (its type is unsupported) and
// the page or group must not be moved under a group or onto a page.
OFX::ParamDescriptor* referencedDescriptor(const OFX::ImageEffectDescriptor& desc, const std::string& name) {
    OFX::ParamDescriptor* param = desc.getParamDescriptor(name);
    if (param == nullptr) return nullptr;
    const OFX::ParamTypeEnum type = param->getType();
    return (type == OFX::ePageParam || type == OFX::eGroupParam) ? nullptr : param;
}

// A group's references in layout order: column by column, then its direct ones.
std::vector<std::string> groupReferences(const UIGroupDef& group) {
    std::vector<std::string> names;
    for (const XMLEffectDefinition::UIColumnDef& column : group.columns)
        for (const UIParameterDef& reference : column.parameters) names.push_back(reference.name);
    for (const UIParameterDef& reference : group.parameters) names.push_back(reference.name);
    return names;
}

// One padding column on a page: the group "_pad_<n>" with five booleans
// "_pad_<n>_0" to "_pad_<n>_4", all blank and disabled (and hidden when
// secret). The keys must be free: a definition parameter of one of these
// names is a collision, not something to reconfigure.
void addPaddingColumn(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page, int number,
                      bool secret) {
    const std::string groupKey = std::string(FrameworkKeys::kPaddingGroupPrefix) + std::to_string(number);
    CheckedDefine::requireFreeKey(desc, groupKey);
    OFX::GroupParamDescriptor* group =
        CheckedDefine::require(desc.defineGroupParam(groupKey), "padding group", groupKey);
    group->setLabels(kBlankLabel, kBlankLabel, kBlankLabel);
    group->setOpen(false);
    group->setEnabled(false);
    if (secret) group->setIsSecret(true);
    page.addChild(*group);
    for (int row = 0; row < kPaddingRows; ++row) {
        const std::string key = groupKey + "_" + std::to_string(row);
        CheckedDefine::requireFreeKey(desc, key);
        OFX::BooleanParamDescriptor* padding =
            CheckedDefine::require(desc.defineBooleanParam(key), "padding parameter", key);
        padding->setLabels(kBlankLabel, kBlankLabel, kBlankLabel);
        padding->setDefault(false);
        padding->setEnabled(false);
        if (secret) padding->setIsSecret(true);
        padding->setParent(*group);
    }
}

// How a page with usedColumns columns fills whole host tabs.
struct PageTabs {
    int padded;          // columns after padding, a multiple of a tab's columns
    int paddingColumns;  // padded - used
    int tabs;            // host tabs the page takes
};

// Computes the page's tabs and writes the page line.
PageTabs measurePage(const std::string& pageName, int usedColumns) {
    const int perTab = ColumnPacking::kColumnsPerPage;
    PageTabs result;
    result.padded = (usedColumns + perTab - 1) / perTab * perTab;
    result.paddingColumns = result.padded - usedColumns;
    result.tabs = result.padded / perTab;
    logger().logMessage(LOG_INFO,
                        "  Page '%s': %d columns used, padding to %d (%d padding cols, %d Flame tab%s)",
                        pageName.c_str(), usedColumns, result.padded, result.paddingColumns, result.tabs,
                        result.tabs > 1 ? "s" : "");
    return result;
}

// Adds the page's padding columns; nextPadding numbers them across all pages
// of one layout call.
void padPage(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page, const PageTabs& tabs,
             int& nextPadding, bool secret) {
    for (int i = 0; i < tabs.paddingColumns; ++i) addPaddingColumn(desc, page, nextPadding++, secret);
}

void logTotalTabs(int totalTabs) {
    logger().logMessage(
        LOG_INFO, "  Total Flame tabs: %d (user: %d + Settings: 1)%s", totalTabs, totalTabs - 1,
        totalTabs > kTabsBeforeDropdown ? " WARNING: >5 tabs triggers Flame dropdown mode!" : "");
}

// Lays out the items of one definition page: each referenced group becomes a
// "_grp_" group on the page holding its parameters, the top-level block puts
// its parameters on the page itself. resolve(name, topLevel) gives the
// descriptor of a reference, or null to leave it out. Returns the columns
// the page's items take.
template <class Resolve>
int layOutPageItems(const XMLEffectDefinition& definition, const UIPageDef& pageDef,
                    const std::map<std::string, const UIGroupDef*>& groupIndex,
                    OFX::ImageEffectDescriptor& descriptor, OFX::PageParamDescriptor& page, Resolve resolve) {
    int usedColumns = 0;
    for (const XMLEffectDefinition::UIPageItemDef& item : pageDef.items) {
        switch (item.kind) {
            case XMLEffectDefinition::PageItemKind::GroupReference: {
                const auto found = groupIndex.find(item.groupName);
                if (found == groupIndex.end()) {
                    logger().logMessage(LOG_ERROR, "Group '%s' not found", item.groupName.c_str());
                    continue;
                }
                const UIGroupDef& group = *found->second;
                OFX::GroupParamDescriptor* g = defineUIGroup(group, descriptor);
                page.addChild(*g);
                for (const std::string& name : groupReferences(group))
                    if (OFX::ParamDescriptor* param = resolve(name, false)) param->setParent(*g);
                usedColumns += ColumnPacking::groupColumns(definition, group);
                break;
            }
            case XMLEffectDefinition::PageItemKind::TopLevelBlock:
                for (const UIParameterDef& reference : definition.getUITopLevelParams())
                    if (OFX::ParamDescriptor* param = resolve(reference.name, true)) page.addChild(*param);
                usedColumns += ColumnPacking::topLevelColumns(definition);
                break;
        }
    }
    return usedColumns;
}

std::map<std::string, const UIGroupDef*> indexGroups(const XMLEffectDefinition& definition) {
    // A repeated group name keeps the later record.
    std::map<std::string, const UIGroupDef*> index;
    for (const UIGroupDef& group : definition.getUIGroups()) index[group.name] = &group;
    return index;
}

// The page stored under a name in the map; the map must hold a page there.
OFX::PageParamDescriptor& pageFromMap(const XMLParameterManager::PageMap& pages, const std::string& name) {
    const auto found = pages.find(name);
    if (found == pages.end() || found->second == nullptr)
        throw std::runtime_error("Page '" + name + "' has not been defined");
    return *found->second;
}

}  // namespace

void XMLParameterManager::createSingleParam(const std::string& paramName,
                                            const XMLEffectDefinition& definition,
                                            OFX::ImageEffectDescriptor& descriptor) {
    const ParameterDef& param = definition.getParameter(paramName);
    const Creator create = creatorFor(param.type);
    if (create == nullptr) {
        logger().logMessage(LOG_ERROR, "Unsupported parameter type '%s' for param '%s'",
                            param.typeWord.c_str(), param.name.c_str());
        return;
    }
    // Called once per key: an existing descriptor is someone else's.
    CheckedDefine::requireFreeKey(descriptor, param.name);
    create(*this, param, descriptor);
}

OFX::PageParamDescriptor* XMLParameterManager::createPage(const std::string& pageName,
                                                          OFX::ImageEffectDescriptor& desc) {
    OFX::PageParamDescriptor* page = CheckedDefine::require(desc.definePageParam(pageName), "page", pageName);
    page->setLabels(pageName, pageName, pageName);
    return page;
}

bool XMLParameterManager::createParameters(const XMLEffectDefinition& definition,
                                           OFX::ImageEffectDescriptor& descriptor, PageMap& pages) {
    logger().logMessage(LOG_INFO, "XMLParameterManager::createParameters called");
    try {
        if (pages.empty()) pages[FrameworkKeys::kMainPage] = createPage(FrameworkKeys::kMainPage, descriptor);
        // Keys created by this call: a key given twice in the definition is
        // defined again, any other existing key belongs to someone else.
        std::set<std::string> created;
        for (const ParameterDef& param : definition.getParameters()) {
            const Creator create = creatorFor(param.type);
            if (create == nullptr) {
                std::cerr << "Warning: Unsupported parameter type: " << param.typeWord << "\n";
                continue;
            }
            if (created.count(param.name) == 0) CheckedDefine::requireFreeKey(descriptor, param.name);
            create(*this, param, descriptor);
            created.insert(param.name);
        }
        logger().logMessage(LOG_INFO, "XMLParameterManager::createParameters completed successfully");
        return true;
    } catch (const std::exception& e) {
        std::cerr << "Error creating parameters: " << e.what() << "\n";
        logger().logMessage(LOG_ERROR, "Error creating parameters: %s", e.what());
    } catch (...) {
        std::cerr << "Error creating parameters: unknown exception\n";
        logger().logMessage(LOG_ERROR, "Error creating parameters: unknown exception");
    }
    return false;
}

bool XMLParameterManager::organizeUI(const XMLEffectDefinition& definition,
                                     OFX::ImageEffectDescriptor& descriptor, PageMap& pages) {
    logger().logMessage(LOG_INFO, "XMLParameterManager::organizeUI called");
    try {
        OFX::PageParamDescriptor* page = nullptr;
        if (pages.empty()) {
            page = createPage(FrameworkKeys::kMainPage, descriptor);
            pages[FrameworkKeys::kMainPage] = page;
        } else {
            page = &pageFromMap(pages, pages.begin()->first);
        }
        int groupCount = 0;
        int paramCount = 0;
        for (const UIGroupDef& group : definition.getUIGroups()) {
            OFX::GroupParamDescriptor* g = defineUIGroup(group, descriptor);
            page->addChild(*g);
            ++groupCount;
            for (const std::string& name : groupReferences(group)) {
                OFX::ParamDescriptor* param = referencedDescriptor(descriptor, name);
                if (param == nullptr) {
                    logger().logMessage(LOG_DEBUG, "Parameter not found: %s", name.c_str());
                    continue;
                }
                param->setParent(*g);
                ++paramCount;
            }
        }
        logger().logMessage(LOG_DEBUG, "Created %d UI groups with %d total parameters", groupCount,
                            paramCount);
        logger().logMessage(LOG_INFO, "XMLParameterManager::organizeUI completed successfully");
        return true;
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "ERROR in organizeUI: %s", e.what());
    } catch (...) {
        logger().logMessage(LOG_ERROR, "ERROR in organizeUI: unknown exception");
    }
    return false;
}

bool XMLParameterManager::createAndOrganizeWithPages(const XMLEffectDefinition& definition,
                                                     OFX::ImageEffectDescriptor& descriptor, PageMap& pages) {
    try {
        logger().logMessage(
            LOG_INFO,
            "XMLParameterManager::createAndOrganizeWithPages called (interleaved definition order)");
        const std::map<std::string, const UIGroupDef*> groupIndex = indexGroups(definition);
        std::set<std::string> created;
        int totalTabs = 0;
        int nextPadding = 0;

        // Every parameter is created once, at its first reference; an
        // unsupported type counts as created too, so it is reported once.
        auto createOnce = [&](const std::string& name, bool /*topLevel*/) {
            if (created.count(name) == 0) {
                createSingleParam(name, definition, descriptor);
                created.insert(name);
            }
            return referencedDescriptor(descriptor, name);
        };

        for (const UIPageDef& pageDef : definition.getUIPages()) {
            OFX::PageParamDescriptor* page = createPage(pageDef.name, descriptor);
            pages[pageDef.name] = page;
            const int usedColumns =
                layOutPageItems(definition, pageDef, groupIndex, descriptor, *page, createOnce);

            const PageTabs tabs = measurePage(pageDef.name, usedColumns);
            totalTabs += tabs.tabs;
            // Overflow pages stand for the page's further host tabs; nothing
            // is ever added to them.
            for (int tab = 2; tab <= tabs.tabs; ++tab) {
                const std::string overflowName = pageDef.name + " (" + std::to_string(tab) + ")";
                pages[overflowName] = createPage(overflowName, descriptor);
                logger().logMessage(LOG_INFO, "    Overflow page '%s' for tab %d of %d", overflowName.c_str(),
                                    tab, tabs.tabs);
            }
            padPage(descriptor, *page, tabs, nextPadding, false);
        }

        totalTabs += 1;  // the settings tab that describe-in-context adds
        logTotalTabs(totalTabs);

        int unreferenced = 0;
        for (const ParameterDef& param : definition.getParameters()) {
            if (created.count(param.name) != 0) continue;
            logger().logMessage(
                LOG_ERROR,
                "WARNING: Parameter '%s' defined in <parameters> but not referenced in any <ui> "
                "group or top-level — not created!",
                param.name.c_str());
            ++unreferenced;
        }
        if (unreferenced > 0)
            logger().logMessage(
                LOG_ERROR,
                "WARNING: %d parameters not referenced in <ui> groups. They will not appear in the "
                "plugin!",
                unreferenced);

        logger().logMessage(LOG_INFO,
                            "XMLParameterManager::createAndOrganizeWithPages completed (%zu params defined)",
                            created.size());
        return true;
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "ERROR in createAndOrganizeWithPages: %s", e.what());
    } catch (...) {
        logger().logMessage(LOG_ERROR, "ERROR in createAndOrganizeWithPages: unknown exception");
    }
    return false;
}

bool XMLParameterManager::organizeUIWithPages(const XMLEffectDefinition& definition,
                                              OFX::ImageEffectDescriptor& descriptor, PageMap& pages) {
    try {
        logger().logMessage(LOG_INFO, "XMLParameterManager::organizeUIWithPages called");
        const std::map<std::string, const UIGroupDef*> groupIndex = indexGroups(definition);
        int totalTabs = 0;
        int nextPadding = 0;

        // The parameters exist already; a missing one is only noted.
        auto findExisting = [&](const std::string& name, bool topLevel) {
            OFX::ParamDescriptor* param = referencedDescriptor(descriptor, name);
            if (param == nullptr)
                logger().logMessage(
                    LOG_DEBUG, topLevel ? "Top-level parameter not found: %s" : "Parameter not found: %s",
                    name.c_str());
            return param;
        };

        for (const UIPageDef& pageDef : definition.getUIPages()) {
            OFX::PageParamDescriptor& page = pageFromMap(pages, pageDef.name);
            const int usedColumns =
                layOutPageItems(definition, pageDef, groupIndex, descriptor, page, findExisting);
            const PageTabs tabs = measurePage(pageDef.name, usedColumns);
            totalTabs += tabs.tabs;
            padPage(descriptor, page, tabs, nextPadding, true);
        }

        totalTabs += 1;  // the settings tab
        logTotalTabs(totalTabs);
        logger().logMessage(LOG_INFO, "XMLParameterManager::organizeUIWithPages completed successfully");
        return true;
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "ERROR in organizeUIWithPages: %s", e.what());
    } catch (...) {
        logger().logMessage(LOG_ERROR, "ERROR in organizeUIWithPages: unknown exception");
    }
    return false;
}
