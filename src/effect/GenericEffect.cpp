#include "effect/GenericEffect.h"

GenericEffect::GenericEffect(OfxImageEffectHandle handle, const std::string& path)
    : OFX::ImageEffect(handle), xmlPath(path) {}

GenericEffect::~GenericEffect() = default;

void GenericEffect::render(const OFX::RenderArguments&) {}
