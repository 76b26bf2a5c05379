#pragma once

#include <string>

#include "ofxsImageEffect.h"

// One instance of the effect (minimal form; filled in by later commits).
class GenericEffect : public OFX::ImageEffect {
  public:
    GenericEffect(OfxImageEffectHandle handle, const std::string& xmlPath);
    ~GenericEffect() override;

    void render(const OFX::RenderArguments& args) override;

  private:
    std::string xmlPath;
};
