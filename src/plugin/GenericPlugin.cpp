#include "plugin/GenericPlugin.h"

#include <memory>
#include <string>

#include "common/Logger.h"
#include "ofxsImageEffect.h"
#include "plugin/GenericEffectFactory.h"
#include "plugin/ProductSettings.h"

namespace {

// The one factory; created by the first getPluginIDs and never deleted (the
// support library and the host keep pointers into it until the process ends).
GenericEffectFactory* s_factory = nullptr;

// A build may hand the identifier over still wrapped in double quotes.
std::string unquoted(std::string text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

}  // namespace

GenericEffectFactory* GenericPlugin::factory() {
    return s_factory;
}

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids) {
    const std::string product = unquoted(ProductSettings::kProductIdentifier);
    Logger* log = Logger::getInstance();
    log->setDebugLevel(LOG_INFO);
    log->setEffectName(product);
    log->logMessage(LOG_INFO, "Creating factory for effect: %s", product.c_str());
    log->logMessage(LOG_INFO, "XML path: %s", ProductSettings::kDefinitionPath);
    if (!s_factory)
        s_factory = std::make_unique<GenericEffectFactory>(ProductSettings::kDefinitionPath).release();
    ids.push_back(s_factory);
}
