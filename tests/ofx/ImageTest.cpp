// OFX::Image and OFX::Clip::fetchImage: pixel addressing over the layouts
// hosts hand out, release of every fetched image, and rejection of layouts
// that would let addressing leave the host's rows.

#include <gtest/gtest.h>

#include "SupportFakeHost.h"
#include "ofxsImageEffect.h"

namespace {

using supporttest::FakeClip;
using supporttest::FakeHost;
using supporttest::H;

// Fetches images through a clip of the fake host and compares what OFX::Image reports with the
// properties set on the fake. The fixture installs the host before each test and removes it
// afterwards. A test fills fakeClip.image, wraps the fake with clipOf() and fetches; the host's
// release counter then shows whether each image was given back, including those refused during the
// fetch.
class ImageTest : public ::testing::Test {
  protected:
    void SetUp() override { host.install(); }
    void TearDown() override { FakeHost::uninstall(); }

    OFX::Clip clipOf(FakeClip& fake) {
        // The handle is simply the address of the fake, so the fake must outlive the clip and what
        // is fetched from it.
        return OFX::Clip(nullptr, "Source", reinterpret_cast<OfxImageClipHandle>(&fake), H(&fake.props));
    }

    FakeHost host;
    FakeClip fakeClip;
};

TEST_F(ImageTest, PixelAddressesFollowBoundsAndRowBytes) {
    struct Case {
        const char* name;
        OfxRectI bounds;
        int rowBytes;  // 0: packed
    };
    // Pixels are 16 bytes, so a packed row of 4 takes 64. The padded case has 96 bytes per row,
    // and the last case steps backwards by 64.
    const Case cases[] = {
        {"packed", {0, 0, 4, 3}, 0},
        {"offset bounds", {10, -20, 14, -17}, 0},
        {"padded rows", {0, 0, 4, 3}, 4 * 16 + 32},
        {"negative row bytes", {5, 5, 9, 8}, -(4 * 16)},
    };
    for (const Case& c : cases) {
        fakeClip.image = FakeHost::makeImage(c.bounds, c.rowBytes);
        std::unique_ptr<OFX::Image> image(clipOf(fakeClip).fetchImage(0.0));
        ASSERT_NE(image, nullptr) << c.name;
        const int rowBytes = image->getRowBytes();
        auto* data = static_cast<char*>(image->getPixelData());
        const OfxRectI& b = image->getBounds();
        EXPECT_EQ(image->getPixelBytes(), 16) << c.name;
        EXPECT_EQ(image->getPixelAddress(b.x1, b.y1), data) << c.name;
        // One pixel right and two rows up: 2 * 64 + 16 = 144 bytes after data when packed, 2 * -64
        // + 16 = -112 when the row bytes are negative.
        EXPECT_EQ(image->getPixelAddress(b.x1 + 1, b.y1 + 2), data + 2 * rowBytes + 16) << c.name;
        EXPECT_EQ(image->getPixelAddress(b.x2 - 1, b.y2 - 1),
                  data + (b.y2 - 1 - b.y1) * rowBytes + (b.x2 - 1 - b.x1) * 16)
            << c.name;
        // x2 and y2 are exclusive, so they are already outside, as is one step below x1 or y1.
        // Each gives null rather than an address.
        for (OfxPointI outside : {OfxPointI{b.x2, b.y1}, OfxPointI{b.x1 - 1, b.y1}, OfxPointI{b.x1, b.y2},
                                  OfxPointI{b.x1, b.y1 - 1}})
            EXPECT_EQ(image->getPixelAddress(outside.x, outside.y), nullptr) << c.name;
    }
    EXPECT_EQ(host.imagesReleased, 4);  // one per destroyed image
}

TEST_F(ImageTest, ImageReportsFormatAndOptionalPropertiesDefault) {
    fakeClip.image = FakeHost::makeImage({0, 0, 2, 2});
    // A premultiplication string the library does not know is expected to read as opaque instead
    // of making the fetch fail.
    fakeClip.image->props.setStr(kOfxImageEffectPropPreMultiplication, {"OfxImageAlphaSomethingNew"});
    std::unique_ptr<OFX::Image> image(clipOf(fakeClip).fetchImage(0.0));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getPixelDepth(), OFX::eBitDepthFloat);
    EXPECT_EQ(image->getPixelComponents(), OFX::ePixelComponentRGBA);
    EXPECT_EQ(image->getPreMultiplication(), OFX::eImageOpaque);
    EXPECT_EQ(image->getPixelAspectRatio(), 1.0);
    EXPECT_EQ(image->getRegionOfDefinition().x2, 2);
}

TEST_F(ImageTest, NoImageAtThisTimeIsNullAndNothingToRelease) {
    // No image was put into fakeClip, and that is an ordinary outcome: a null pointer, not an
    // exception.
    std::unique_ptr<OFX::Image> image(clipOf(fakeClip).fetchImage(3.0));
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(host.imagesReleased, 0);
}

TEST_F(ImageTest, InconsistentLayoutsAreRejectedAndReleased) {
    struct Case {
        const char* name;
        OfxRectI bounds;
        int rowBytes;
    };
    // Four pixels need 64 bytes per row, so 63 is one short, and -8 is too short by magnitude. The
    // last width, 4000000000, exceeds the int maximum of 2147483647, so x2 - x1 cannot be computed
    // in int.
    const Case cases[] = {
        {"rows shorter than the pixels", {0, 0, 4, 2}, 4 * 16 - 1},
        {"negative and too short", {0, 0, 4, 2}, -8},
        {"inverted bounds", {4, 0, 0, 2}, 64},
        {"bounds wider than an int", {-2000000000, 0, 2000000000, 2}, 64},
    };
    int released = 0;
    for (const Case& c : cases) {
        // Starts from a valid image and then overwrites single properties, so the fake never has
        // to build pixels for impossible bounds.
        fakeClip.image = FakeHost::makeImage({0, 0, 4, 2}, 64);
        fakeClip.image->props.setInt(kOfxImagePropBounds,
                                     {c.bounds.x1, c.bounds.y1, c.bounds.x2, c.bounds.y2});
        fakeClip.image->props.setInt(kOfxImagePropRowBytes, {c.rowBytes});
        try {
            std::unique_ptr<OFX::Image> image(clipOf(fakeClip).fetchImage(0.0));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const OFX::Exception::Suite& e) {
            EXPECT_EQ(e.status(), kOfxStatErrImageFormat) << c.name;
        }
        // The counter must rise by exactly one per case: a refused image has no owner left to
        // release it later.
        EXPECT_EQ(host.imagesReleased, ++released) << c.name;
    }
}

}  // namespace
