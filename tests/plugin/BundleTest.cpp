// The laid-out bundle: the host library loads the built velkon_ash.ofx.bundle
// (its own copy of the plug-in, not this program's) and the renderer's
// describe command lists the shipped effect.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ofxhost/Bundle.h"
#include "ofxhost/RenderCli.h"

namespace {

// The bundle, loaded once and never unloaded, as hosts keep plug-ins: its
// factory lives until the process ends by design, which only stays visible
// to the leak checker while the module is mapped. Later loads of the same
// bundle (the renderer's) share this one.
ofxhost::Bundle& loadedBundle() {
    static ofxhost::Bundle* bundle = new ofxhost::Bundle(VA_BUNDLE_PATH);
    return *bundle;
}

TEST(BundleTest, HostLoadsTheBundleWithOnePlugin) {
    ofxhost::Bundle& bundle = loadedBundle();
    EXPECT_EQ(bundle.binaryPath(), std::string(VA_BUNDLE_PATH) + "/Contents/Linux-x86-64/velkon_ash.ofx");
    ASSERT_EQ(bundle.pluginCount(), 1);
    EXPECT_STREQ(bundle.plugin(0)->pluginIdentifier, "com.korvanevfx.velkon_ash");
}

TEST(BundleTest, RendererDescribesTheShippedEffect) {
    loadedBundle();
    std::ostringstream out;
    std::ostringstream err;
    const int status =
        ofxhost::runRenderCli({"describe", VA_BUNDLE_PATH, "--host", "DaVinciResolve"}, out, err);
    ASSERT_EQ(status, 0) << err.str();
    const std::string text = out.str();
    for (const char* expected :
         {"KRVN Velkon Ash (com.korvanevfx.velkon_ash 1.0)", "contexts: filter, general", "  Source ",
          "  Matte optional ", "  Output ", "choice mode \"Mode\"",
          "double inject_r \"Inject R\" default=0.5", "double inject_a \"Inject A\" default=0.5",
          "choice preset_list \"My Presets\"", "double Blend \"Blend\" default=1"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

}  // namespace
