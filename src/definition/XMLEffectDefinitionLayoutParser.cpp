// The ui and pages sections: groups, columns, top-level references and pages.

#include "common/Logger.h"
#include "definition/XMLEffectDefinition.h"
#include "definition/XMLEffectDefinitionImpl.h"

#include <set>
#include <stdexcept>

using namespace xml_reading;

namespace {

// "'A', 'B'": every name in single quotes, ascending byte order, ", " between.
std::string quotedNameList(const std::set<std::string>& names) {
    std::string list;
    for (const std::string& groupName : names) {
        // The separator goes in front of each name but the first, so the list does not end in one.
        // An empty set gives an empty text.
        if (!list.empty()) list += ", ";
        list += "'" + groupName + "'";
    }
    return list;
}

}  // namespace

// Shared by the column and direct references in parseUIGroup; parseUI makes the same two checks
// itself to word its messages for top-level references. It looks the key up in parameterIndex, so
// the parameters must be parsed before the UI. The text is compared as it stands, without
// trimming.
void XMLEffectDefinition::checkParameterReference(const std::string& paramName) const {
    if (paramName.empty()) throw std::runtime_error("Parameter reference cannot be empty");
    if (parameterIndex.find(paramName) == parameterIndex.end())
        throw std::runtime_error("Referenced parameter does not exist: " + paramName);
}

// Runs in two passes, top-level parameters first and groups second, so the order of a parameter
// relative to a group in the document is not kept; order within each kind is. A throw leaves the
// entries stored so far in place.
void XMLEffectDefinition::parseUI(const pugi::xml_node& section) {
    Logger* log = Logger::getInstance();
    log->logMessage(LOG_INFO, "XMLEffectDefinition::parseUI called");

    for (const pugi::xml_node element : section.children("parameter")) {
        const std::string paramName = element.child_value();
        if (paramName.empty())
            throw std::runtime_error("Top-level parameter reference in <ui> cannot be empty");
        if (parameterIndex.find(paramName) == parameterIndex.end())
            throw std::runtime_error("Referenced top-level parameter does not exist: " + paramName);
        uiTopLevelParams.push_back(UIParameterDef{paramName});
    }
    if (!uiTopLevelParams.empty())
        log->logMessage(LOG_INFO, "Parsed %zu top-level parameters in <ui>", uiTopLevelParams.size());

    for (const pugi::xml_node element : section.children("group")) uiGroups.push_back(parseUIGroup(element));

    log->logMessage(LOG_INFO, "XMLEffectDefinition::parseUI completed, parsed %d groups",
                    static_cast<int>(uiGroups.size()));
}

// Builds the group in a local record and changes no member, so a group that fails halfway adds
// nothing to uiGroups. Columns and direct references may be mixed in one group, but they go to
// separate lists.
XMLEffectDefinition::UIGroupDef XMLEffectDefinition::parseUIGroup(const pugi::xml_node& element) const {
    UIGroupDef group;
    group.name = stringAttribute(element, "name");
    if (group.name.empty()) throw std::runtime_error("group must have a name attribute");
    group.tooltip = stringAttribute(element, "tooltip");
    // A group without the attribute starts open, although the record's own default is false.
    group.open = element.attribute("open").as_bool(true);
    // Only the presence of a child is tested: a group whose single column holds no parameters
    // passes.
    if (!element.child("column") && !element.child("parameter"))
        throw std::runtime_error("group must contain either columns or direct parameter references");

    for (const pugi::xml_node columnElement : element.children("column")) {
        UIColumnDef column;
        column.name = stringAttribute(columnElement, "name");
        if (column.name.empty()) throw std::runtime_error("Column must have a name attribute");
        column.tooltip = stringAttribute(columnElement, "tooltip");
        for (const pugi::xml_node reference : columnElement.children("parameter")) {
            const std::string paramName = reference.child_value();
            checkParameterReference(paramName);
            column.parameters.push_back(UIParameterDef{paramName});
        }
        group.columns.push_back(column);
    }
    // children() looks at direct children only, so the references inside the columns are not
    // collected a second time.
    for (const pugi::xml_node reference : element.children("parameter")) {
        const std::string paramName = reference.child_value();
        checkParameterReference(paramName);
        group.parameters.push_back(UIParameterDef{paramName});
    }
    return group;
}

// Needs the groups from parseUI: with uiGroups still empty, any group reference would fail as
// unknown.
void XMLEffectDefinition::parsePages(const pugi::xml_node& section) {
    Logger* log = Logger::getInstance();
    log->logMessage(LOG_INFO, "XMLEffectDefinition::parsePages called");

    // Collected once for all pages. A set collapses groups of the same name and gives
    // quotedNameList its sorted order.
    std::set<std::string> groupNames;
    for (const UIGroupDef& group : uiGroups) groupNames.insert(group.name);

    for (const pugi::xml_node pageElement : section.children("page")) {
        UIPageDef page;
        page.name = stringAttribute(pageElement, "name");
        if (page.name.empty()) throw std::runtime_error("<page> must have a name attribute");

        // Walks both kinds of item in one loop, so a page keeps the document order of its groups
        // and top-level blocks.
        for (const pugi::xml_node item : pageElement.children()) {
            // Text and comment nodes have no element name; without this test they would end in the
            // unknown element error below.
            if (item.type() != pugi::node_element) continue;
            const std::string elementName = item.name();
            if (elementName == "group") {
                const std::string groupName = item.child_value();
                if (groupName.empty())
                    throw std::runtime_error("<group> reference in <page> '" + page.name +
                                             "' cannot be empty");
                if (groupNames.count(groupName) == 0)
                    throw std::runtime_error("Unknown group '" + groupName + "' referenced in <page> '" +
                                             page.name +
                                             "'. Available groups: " + quotedNameList(groupNames));
                page.items.push_back(UIPageItemDef{PageItemKind::GroupReference, groupName});
            } else if (elementName == "top-level") {
                // Only a marker is stored. The parameters themselves are in uiTopLevelParams, and
                // the element's content is not read.
                page.items.push_back(UIPageItemDef{PageItemKind::TopLevelBlock, std::string()});
            } else {
                throw std::runtime_error("Unknown element <" + elementName + "> in <page> '" + page.name +
                                         "'. Valid elements: <group>, <top-level/>");
            }
        }
        log->logMessage(LOG_INFO, "  Page '%s': %zu items", page.name.c_str(), page.items.size());
        // A page without items is stored too, and one page is enough to make hasUIPages true.
        uiPages.push_back(page);
    }
    log->logMessage(LOG_INFO, "XMLEffectDefinition::parsePages completed, parsed %zu pages", uiPages.size());
}
