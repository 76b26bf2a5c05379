// The instance's preset handling.

#include "effect/GenericEffect.h"

std::string GenericEffect::deriveBundleName(const std::string& xmlPath) {
    const size_t slash = xmlPath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? xmlPath : xmlPath.substr(slash + 1);
    static const std::string kExtension = ".xml";
    if (name.size() >= kExtension.size() + 1 &&
        name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) == 0)
        name.erase(name.size() - kExtension.size());
    return name;
}

void GenericEffect::ensureDynamicDropdownsPopulated() {
    // The instance rebuilds no menu at run time: the preset menus are those
    // that describe filled, and there is no stem menu.
}
