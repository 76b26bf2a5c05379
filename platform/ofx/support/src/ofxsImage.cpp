// OFX::Image: one fetched image, its layout and pixel addressing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ofxsImageEffect.h"

namespace OFX {

namespace {

// None and custom components give 0, which makes the pixel size 0 and getPixelAddress return null:
// pixels of unknown layout cannot be addressed.
int componentCount(PixelComponentEnum c) {
    switch (c) {
        case ePixelComponentRGBA:
            return 4;
        case ePixelComponentRGB:
            return 3;
        case ePixelComponentAlpha:
            return 1;
        default:
            return 0;
    }
}

// Half floats take two bytes, like unsigned shorts. An unknown or absent depth gives 0, with the
// same effect as an unknown component type.
int bytesPerComponent(BitDepthEnum d) {
    switch (d) {
        case eBitDepthUByte:
            return 1;
        case eBitDepthUShort:
        case eBitDepthHalf:
            return 2;
        case eBitDepthFloat:
            return 4;
        default:
            return 0;
    }
}

// The four integers are x1, y1, x2, y2. The flag decides whether a failed read throws: bounds are
// required, the region of definition is not.
OfxRectI readRect(const PropertySet& props, const char* property, bool throwOnFailure) {
    return OfxRectI{
        props.propGetInt(property, 0, throwOnFailure), props.propGetInt(property, 1, throwOnFailure),
        props.propGetInt(property, 2, throwOnFailure), props.propGetInt(property, 3, throwOnFailure)};
}

// An optional property with a value this library does not know keeps the fallback.
template <class E>
E optionalEnum(const std::string& s, E (*toEnum)(const std::string&), E fallback) {
    try {
        return toEnum(s);
    } catch (const Exception::TypeRequest&) {
        return fallback;
    }
}

// Runs from the destructor, so it must not throw: the status of the release is ignored, and a null
// handle or a missing suite is passed over.
void releaseImage(OfxPropertySetHandle handle) {
    if (handle && Private::gEffectSuite) Private::gEffectSuite->clipReleaseImage(handle);
}

}  // namespace

// Owns the handle from here on. The required properties are read first and throw when they are
// missing; then come the optional ones, and the layout checks last.
Image::Image(OfxPropertySetHandle props) : _imageProps(props) {
    try {
        _pixelData = _imageProps.propGetPointer(kOfxImagePropData);
        _bounds = readRect(_imageProps, kOfxImagePropBounds, true);
        _rowBytes = _imageProps.propGetInt(kOfxImagePropRowBytes);
        _pixelDepth = mapStrToBitDepthEnum(_imageProps.propGetString(kOfxImageEffectPropPixelDepth));
        _pixelComponents =
            mapStrToPixelComponentEnum(_imageProps.propGetString(kOfxImageEffectPropComponents));
        _pixelComponentCount = componentCount(_pixelComponents);
        // RGBA in float gives 4 * 4 = 16 bytes, RGB in unsigned short 3 * 2 = 6. A zero on either
        // side makes the product 0.
        _pixelBytes = _pixelComponentCount * bytesPerComponent(_pixelDepth);

        // Optional properties keep their defaults when the host leaves them out.
        _regionOfDefinition = _imageProps.propGetDimension(kOfxImagePropRegionOfDefinition, false) >= 4
                                  ? readRect(_imageProps, kOfxImagePropRegionOfDefinition, false)
                                  : _bounds;
        // Tested for empty because the mapping would throw on it; an empty value keeps the
        // member's default instead.
        const std::string premult = _imageProps.propGetString(kOfxImageEffectPropPreMultiplication, 0, false);
        if (!premult.empty())
            _preMultiplication = optionalEnum(premult, &mapStrToPreMultiplicationEnum, eImageOpaque);
        if (_imageProps.propGetDimension(kOfxImagePropPixelAspectRatio, false) >= 1)
            _pixelAspectRatio = _imageProps.propGetDouble(kOfxImagePropPixelAspectRatio, 0, false);
        // Both scale values must be present; a property with only one leaves the default in place.
        if (_imageProps.propGetDimension(kOfxImageEffectPropRenderScale, false) >= 2)
            _renderScale = OfxPointD{_imageProps.propGetDouble(kOfxImageEffectPropRenderScale, 0, false),
                                     _imageProps.propGetDouble(kOfxImageEffectPropRenderScale, 1, false)};
        const std::string field = _imageProps.propGetString(kOfxImagePropField, 0, false);
        if (!field.empty()) _field = optionalEnum(field, &mapStrToFieldEnum, eFieldNone);
        _uniqueID = _imageProps.propGetString(kOfxImagePropUniqueIdentifier, 0, false);

        // The layout comes from the host: check it for real, so that pixel
        // addressing can never step outside the rows the host described.
        if (_bounds.x2 < _bounds.x1 || _bounds.y2 < _bounds.y1)
            throw Exception::Suite(kOfxStatErrImageFormat, "image bounds are inverted");
        // Widened before subtracting: bounds far apart do not fit an int difference.
        const std::int64_t rowLength = (std::int64_t(_bounds.x2) - _bounds.x1) * _pixelBytes;
        // The absolute value is used because row bytes may be negative when rows are stored top
        // down. A row of 1920 RGBA float pixels needs 1920 * 16 = 30720 bytes, so 30720 and -30720
        // both pass and 30000 throws. Longer rows with padding are fine.
        if (_pixelData && std::llabs(std::int64_t(_rowBytes)) < rowLength)
            throw Exception::Suite(kOfxStatErrImageFormat,
                                   "image row bytes are shorter than a row of pixels");
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the handle has to
        // be released here or the host would keep the image locked.
        releaseImage(props);
        throw;
    }
}

// Gives the image back to the host. Pixel addresses obtained from this object must not be used
// afterwards.
Image::~Image() {
    releaseImage(_imageProps.propSetHandle());
}

void* Image::getPixelAddress(int x, int y) {
    // Forwards to the const overload so the bounds check exists once; the cast only removes the
    // const which that overload adds.
    return const_cast<void*>(static_cast<const Image*>(this)->getPixelAddress(x, y));
}

const void* Image::getPixelAddress(int x, int y) const {
    if (!_pixelData || _pixelBytes == 0) return nullptr;
    // x2 and y2 are exclusive: with x1 = 0 and x2 = 100, x = 99 is the last valid column. A pixel
    // outside the bounds gives null, so callers must test the result.
    if (x < _bounds.x1 || x >= _bounds.x2 || y < _bounds.y1 || y >= _bounds.y2) return nullptr;
    // The data pointer is the pixel at (x1, y1). With bounds starting at (10, 20), 16-byte pixels
    // and 1600 row bytes, pixel (12, 21) lies at 1 * 1600 + 2 * 16 = 1632. With -1600 it lies at
    // -1568, before the data pointer. The operands are widened before subtracting, so the sums are
    // not done in int.
    const std::ptrdiff_t offset =
        (std::ptrdiff_t(y) - _bounds.y1) * _rowBytes + (std::ptrdiff_t(x) - _bounds.x1) * _pixelBytes;
    return static_cast<const char*>(_pixelData) + offset;
}

}  // namespace OFX
