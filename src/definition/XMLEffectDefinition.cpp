/*
 * Answers queries on a parsed effect definition and builds a page layout when the definition
 * brings none. Pass and kernel counts both go through getKernelsForPlatform, so they agree on
 * which kernels belong to a platform. Page synthesis reads the UI groups and top-level references,
 * measures them with ColumnPacking and appends to uiPages, so it has to run after those lists are
 * filled.
 */
#include "definition/XMLEffectDefinition.h"

#include "common/Logger.h"
#include "definition/ColumnPacking.h"
#include "definition/XMLEffectDefinitionImpl.h"

#include <climits>
#include <stdexcept>

XMLEffectDefinition::XMLEffectDefinition() : impl(std::make_unique<Impl>()) {
    Logger::getInstance()->logMessage(LOG_INFO, "XMLEffectDefinition default constructor (for embedded XML)");
}

// Defined here, where the included header supplies Impl: unique_ptr needs the complete type to
// delete it.
XMLEffectDefinition::~XMLEffectDefinition() = default;

bool XMLEffectDefinition::isTransition() const {
    return context == "transition";
}

const XMLEffectDefinition::ParameterDef& XMLEffectDefinition::getParameter(
    const std::string& paramName) const {
    // parameterIndex maps a key to a position in parameters, so the two must change together. The
    // out_of_range thrown for an unknown key is what ColumnPacking::rowWeight catches.
    const auto found = parameterIndex.find(paramName);
    if (found == parameterIndex.end()) throw std::out_of_range("Parameter not found: " + paramName);
    return parameters.at(found->second);
}

std::vector<XMLEffectDefinition::KernelDef> XMLEffectDefinition::getKernelsForPlatform(
    const std::string& platform) const {
    std::vector<KernelDef> result;
    // The platform name must match exactly, case included. Matches are copied in definition order,
    // so the result stays valid if kernels changes later.
    for (const KernelDef& kernel : kernels)
        if (kernel.platform == platform) result.push_back(kernel);
    return result;
}

int XMLEffectDefinition::getTotalPasses(const std::string& platform) const {
    const std::vector<KernelDef> platformKernels = getKernelsForPlatform(platform);
    // The counts are stored as written, negative ones included; a negative
    // count runs no pass, and the total saturates instead of overflowing.
    int total = 0;
    for (const KernelDef& kernel : platformKernels) {
        if (kernel.executions <= 0) continue;
        // The test subtracts from INT_MAX because adding first could overflow: with total
        // 2147483640 only 7 remain, so 10 more executions give INT_MAX.
        total = kernel.executions > INT_MAX - total ? INT_MAX : total + kernel.executions;
    }
    Logger::getInstance()->logMessage(LOG_DEBUG, "Effect '%s' on %s: %d total passes across %zu kernels",
                                      name.c_str(), platform.c_str(), total, platformKernels.size());
    return total;
}

int XMLEffectDefinition::getTotalKernels(const std::string& platform) const {
    return static_cast<int>(getKernelsForPlatform(platform).size());
}

int XMLEffectDefinition::noInputModeToInt(const std::string& mode) {
    if (mode == "error") return 0;
    if (mode == "black") return 1;
    if (mode == "white") return 2;
    if (mode == "transparent") return 3;
    // An unknown mode gets the same number as "white".
    return 2;
}

int XMLEffectDefinition::routeModeToInt(const std::string& mode) {
    // The position in this array is the returned number, for example 3 for "luminance", so
    // reordering the entries changes the result.
    static const char* const kRouteModes[] = {"r", "g", "b", "luminance", "rgb", "none"};
    for (int i = 0; i < static_cast<int>(sizeof kRouteModes / sizeof kRouteModes[0]); ++i)
        if (mode == kRouteModes[i]) return i;
    return -1;
}

XMLEffectDefinition::AxisValues XMLEffectDefinition::axisValues(const ParameterDef& param, char axis) {
    AxisValues values;
    for (const ParameterComponentDef& component : param.components) {
        // Only one-letter names can match the axis. If several components match, the last one
        // wins; if none does, the AxisValues defaults are returned.
        if (component.name.size() != 1 || component.name[0] != axis) continue;
        values.defaultValue = component.defaultValue;
        values.minValue = component.minValue;
        values.maxValue = component.maxValue;
    }
    return values;
}

void XMLEffectDefinition::synthesizeDefaultPages() {
    // Existing pages are left alone, which also makes a second call do nothing.
    if (!uiPages.empty()) return;
    if (uiGroups.empty() && uiTopLevelParams.empty()) return;

    Logger* log = Logger::getInstance();
    log->logMessage(LOG_INFO, "synthesizeDefaultPages: auto-generating page layout from %zu groups",
                    uiGroups.size());

    UIPageDef page;
    page.name = "Main";
    int pageNumber = 1;
    int usedColumns = 0;
    // Stores a copy of the current page; the caller must reset page and usedColumns before filling
    // another.
    auto closePage = [&]() {
        log->logMessage(LOG_INFO, "  Synthesized page '%s' with %zu group(s), %d columns", page.name.c_str(),
                        page.items.size(), usedColumns);
        uiPages.push_back(page);
    };

    // The top-level block goes first, so it lands on "Main" ahead of the groups.
    if (!uiTopLevelParams.empty()) {
        page.items.push_back(UIPageItemDef{PageItemKind::TopLevelBlock, std::string()});
        usedColumns += ColumnPacking::topLevelColumns(*this);
    }
    for (const UIGroupDef& group : uiGroups) {
        const int columns = ColumnPacking::groupColumns(*this, group);
        // Groups are never split. With widths 3, 2 and 2, the first two use 5 columns and the
        // third would make 7, above 6, so it starts "Page 2". The usedColumns > 0 test lets a
        // group wider than a page sit on an empty one instead of closing a page without items.
        if (usedColumns > 0 && usedColumns + columns > ColumnPacking::kColumnsPerPage) {
            closePage();
            ++pageNumber;
            page = UIPageDef();
            page.name = "Page " + std::to_string(pageNumber);
            usedColumns = 0;
        }
        page.items.push_back(UIPageItemDef{PageItemKind::GroupReference, group.name});
        usedColumns += columns;
    }
    if (!page.items.empty()) closePage();

    log->logMessage(LOG_INFO, "synthesizeDefaultPages: created %zu page(s) from %zu groups", uiPages.size(),
                    uiGroups.size());
}
