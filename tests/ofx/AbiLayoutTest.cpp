// Compile-time pins of the OFX C ABI on x86-64 Linux (LP64): record sizes,
// field offsets, suite member order, enum values, and the string values that
// deviate from the usual naming pattern (so that nobody "corrects" them).
#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "ofxCore.h"
#include "ofxDrawSuite.h"
#include "ofxGPURender.h"
#include "ofxImageEffect.h"
#include "ofxInteract.h"
#include "ofxKeySyms.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxParametricParam.h"
#include "ofxPixels.h"
#include "ofxProgress.h"
#include "ofxProperty.h"
#include "ofxTimeLine.h"

namespace {

// Lays the OFX C structs, enums and string macros against fixed numbers, so that a changed header
// stops the build instead of producing a plugin and host that disagree in memory. The record
// checks use plain byte offsets, while the suite checks multiply a slot number by this pointer
// size. Sizes and offsets work as a pair: the offsets catch reordered members, and the size
// catches one added at the end. Enum values and strings follow, compared through a small constexpr
// helper. Nothing is left to do at run time, so the single test at the end only reports success.
constexpr std::size_t kPtr = sizeof(void*);
// Stops a build with 4-byte pointers here, with one clear message, before dozens of offset checks
// fail one after another. Under 4-byte pointers OfxHost, for instance, would take 8 bytes rather
// than 16.
static_assert(kPtr == 8, "the layouts below are those of LP64");

// Records

static_assert(sizeof(OfxHost) == 16);
// Two pointers with no padding: 0 to 8 and 8 to 16. A plugin reads fetchSuite from this record
// before it has any other way to reach the host, so a shift here breaks it at the first call.
static_assert(offsetof(OfxHost, host) == 0);
static_assert(offsetof(OfxHost, fetchSuite) == 8);
// The total is 48 although the members add up to 44: a pointer (8), an int (4), a pointer (8), two
// ints (8) and two function pointers (16), plus the 4 bytes of padding that follow apiVersion.
static_assert(sizeof(OfxPlugin) == 48);
static_assert(offsetof(OfxPlugin, pluginApi) == 0);
static_assert(offsetof(OfxPlugin, apiVersion) == 8);
// apiVersion ends at byte 12, but a pointer must start on a multiple of 8, so the identifier lands
// at 16. A new int put in that gap would move no other member and leave the size at 48.
static_assert(offsetof(OfxPlugin, pluginIdentifier) == 16);
// The two version numbers share one 8-byte slot, at 24 and 28, so no padding is needed before
// setHost at 32.
static_assert(offsetof(OfxPlugin, pluginVersionMajor) == 24);
static_assert(offsetof(OfxPlugin, pluginVersionMinor) == 28);
static_assert(offsetof(OfxPlugin, setHost) == 32);
static_assert(offsetof(OfxPlugin, mainEntry) == 40);
static_assert(sizeof(OfxRangeI) == 8);
static_assert(offsetof(OfxRangeI, min) == 0);
static_assert(offsetof(OfxRangeI, max) == 4);
static_assert(sizeof(OfxRangeD) == 16);
static_assert(offsetof(OfxRangeD, min) == 0);
static_assert(offsetof(OfxRangeD, max) == 8);
static_assert(sizeof(OfxPointI) == 8);
static_assert(offsetof(OfxPointI, x) == 0);
static_assert(offsetof(OfxPointI, y) == 4);
static_assert(sizeof(OfxPointD) == 16);
static_assert(offsetof(OfxPointD, x) == 0);
static_assert(offsetof(OfxPointD, y) == 8);
// Both corners are stored as x then y: x1, y1, x2, y2. Reordering them to x1, x2, y1, y2 would
// keep the size at 16, so only the offsets of y1 and x2 can catch it.
static_assert(sizeof(OfxRectI) == 16);
static_assert(offsetof(OfxRectI, x1) == 0);
static_assert(offsetof(OfxRectI, y1) == 4);
static_assert(offsetof(OfxRectI, x2) == 8);
static_assert(offsetof(OfxRectI, y2) == 12);
static_assert(sizeof(OfxRectD) == 32);
static_assert(offsetof(OfxRectD, x1) == 0);
static_assert(offsetof(OfxRectD, y1) == 8);
static_assert(offsetof(OfxRectD, x2) == 16);
static_assert(offsetof(OfxRectD, y2) == 24);
// Size and the offset of the last channel together give the channel width: 4 bytes in total with
// alpha at 3 means one byte per channel and no padding.
static_assert(sizeof(OfxRGBAColourB) == 4);
static_assert(offsetof(OfxRGBAColourB, r) == 0);
static_assert(offsetof(OfxRGBAColourB, a) == 3);
// The same reasoning with 2-byte channels: alpha, the fourth, starts at 3 * 2 = 6 and ends at 8.
static_assert(sizeof(OfxRGBAColourS) == 8);
static_assert(offsetof(OfxRGBAColourS, r) == 0);
static_assert(offsetof(OfxRGBAColourS, a) == 6);
static_assert(sizeof(OfxRGBAColourF) == 16);
static_assert(offsetof(OfxRGBAColourF, r) == 0);
static_assert(offsetof(OfxRGBAColourF, g) == 4);
static_assert(offsetof(OfxRGBAColourF, b) == 8);
static_assert(offsetof(OfxRGBAColourF, a) == 12);
static_assert(sizeof(OfxRGBAColourD) == 32);
static_assert(offsetof(OfxRGBAColourD, r) == 0);
static_assert(offsetof(OfxRGBAColourD, a) == 24);
// Three bytes, not rounded up to 4, because the alignment of a byte struct is 1. Code that steps
// through a row of these pixels with a typed pointer therefore moves 3 bytes per pixel.
static_assert(sizeof(OfxRGBColourB) == 3);
static_assert(offsetof(OfxRGBColourB, r) == 0);
static_assert(offsetof(OfxRGBColourB, b) == 2);
static_assert(sizeof(OfxRGBColourS) == 6);
static_assert(offsetof(OfxRGBColourS, r) == 0);
static_assert(offsetof(OfxRGBColourS, b) == 4);
// Three floats without a fourth for padding: blue starts at 8 and the record ends at 12, so an
// array of them packs tightly.
static_assert(sizeof(OfxRGBColourF) == 12);
static_assert(offsetof(OfxRGBColourF, r) == 0);
static_assert(offsetof(OfxRGBColourF, b) == 8);
static_assert(sizeof(OfxRGBColourD) == 24);
static_assert(offsetof(OfxRGBColourD, r) == 0);
static_assert(offsetof(OfxRGBColourD, b) == 16);

// Suites: each member is a function pointer in the standard order.
static_assert(sizeof(OfxPropertySuiteV1) == 18 * kPtr);
// The first sixteen slots form four groups of four: set one, set N, get one, get N. Each group
// runs pointer, string, double, int. The slot is group * 4 + type, so propGetDouble is 2 * 4 + 2 =
// 10.
static_assert(offsetof(OfxPropertySuiteV1, propSetPointer) == 0 * kPtr);
static_assert(offsetof(OfxPropertySuiteV1, propSetString) == 1 * kPtr);
static_assert(offsetof(OfxPropertySuiteV1, propSetDouble) == 2 * kPtr);
static_assert(offsetof(OfxPropertySuiteV1, propSetInt) == 3 * kPtr);
static_assert(offsetof(OfxPropertySuiteV1, propSetPointerN) == 4 * kPtr);
static_assert(offsetof(OfxPropertySuiteV1, propSetStringN) == 5 * kPtr);
static_assert(offsetof(OfxPropertySuiteV1, propSetDoubleN) == 6 * kPtr);
static_assert(offsetof(OfxPropertySuiteV1, propSetIntN) == 7 * kPtr);
static_assert(offsetof(OfxPropertySuiteV1, propGetPointer) == 8 * kPtr);
static_assert(offsetof(OfxPropertySuiteV1, propGetString) == 9 * kPtr);
static_assert(offsetof(OfxPropertySuiteV1, propGetDouble) == 10 * kPtr);
static_assert(offsetof(OfxPropertySuiteV1, propGetInt) == 11 * kPtr);
static_assert(offsetof(OfxPropertySuiteV1, propGetPointerN) == 12 * kPtr);
static_assert(offsetof(OfxPropertySuiteV1, propGetStringN) == 13 * kPtr);
static_assert(offsetof(OfxPropertySuiteV1, propGetDoubleN) == 14 * kPtr);
static_assert(offsetof(OfxPropertySuiteV1, propGetIntN) == 15 * kPtr);
// The two members outside the groups of four come last, in slots 16 and 17, which makes up the 18
// of the size check.
static_assert(offsetof(OfxPropertySuiteV1, propReset) == 16 * kPtr);
static_assert(offsetof(OfxPropertySuiteV1, propGetDimension) == 17 * kPtr);
// 13 slots are 104 bytes. The last member starts at 12 * 8 = 96 and ends at 104, which shows that
// nothing follows it.
static_assert(sizeof(OfxImageEffectSuiteV1) == 13 * kPtr);
static_assert(offsetof(OfxImageEffectSuiteV1, getPropertySet) == 0 * kPtr);
static_assert(offsetof(OfxImageEffectSuiteV1, getParamSet) == 1 * kPtr);
static_assert(offsetof(OfxImageEffectSuiteV1, clipDefine) == 2 * kPtr);
static_assert(offsetof(OfxImageEffectSuiteV1, clipGetHandle) == 3 * kPtr);
static_assert(offsetof(OfxImageEffectSuiteV1, clipGetPropertySet) == 4 * kPtr);
static_assert(offsetof(OfxImageEffectSuiteV1, clipGetImage) == 5 * kPtr);
static_assert(offsetof(OfxImageEffectSuiteV1, clipReleaseImage) == 6 * kPtr);
static_assert(offsetof(OfxImageEffectSuiteV1, clipGetRegionOfDefinition) == 7 * kPtr);
static_assert(offsetof(OfxImageEffectSuiteV1, abort) == 8 * kPtr);
// The four image memory functions take slots 9 to 12, in the order alloc, free, lock, unlock. A
// caller built against another order would still jump through the old offset and reach the wrong
// function without any diagnostic.
static_assert(offsetof(OfxImageEffectSuiteV1, imageMemoryAlloc) == 9 * kPtr);
static_assert(offsetof(OfxImageEffectSuiteV1, imageMemoryFree) == 10 * kPtr);
static_assert(offsetof(OfxImageEffectSuiteV1, imageMemoryLock) == 11 * kPtr);
static_assert(offsetof(OfxImageEffectSuiteV1, imageMemoryUnlock) == 12 * kPtr);
// This suite is as large as the property suite, 18 slots, so the size cannot tell the two tables
// apart; the member offsets do.
static_assert(sizeof(OfxParameterSuiteV1) == 18 * kPtr);
static_assert(offsetof(OfxParameterSuiteV1, paramDefine) == 0 * kPtr);
static_assert(offsetof(OfxParameterSuiteV1, paramGetHandle) == 1 * kPtr);
// Two names that are easy to confuse: this one reads as "param set, get property set" and takes
// the handle of the whole set, while the next slot takes the handle of a single parameter.
static_assert(offsetof(OfxParameterSuiteV1, paramSetGetPropertySet) == 2 * kPtr);
static_assert(offsetof(OfxParameterSuiteV1, paramGetPropertySet) == 3 * kPtr);
static_assert(offsetof(OfxParameterSuiteV1, paramGetValue) == 4 * kPtr);
static_assert(offsetof(OfxParameterSuiteV1, paramGetValueAtTime) == 5 * kPtr);
static_assert(offsetof(OfxParameterSuiteV1, paramGetDerivative) == 6 * kPtr);
static_assert(offsetof(OfxParameterSuiteV1, paramGetIntegral) == 7 * kPtr);
static_assert(offsetof(OfxParameterSuiteV1, paramSetValue) == 8 * kPtr);
static_assert(offsetof(OfxParameterSuiteV1, paramSetValueAtTime) == 9 * kPtr);
static_assert(offsetof(OfxParameterSuiteV1, paramGetNumKeys) == 10 * kPtr);
static_assert(offsetof(OfxParameterSuiteV1, paramGetKeyTime) == 11 * kPtr);
static_assert(offsetof(OfxParameterSuiteV1, paramGetKeyIndex) == 12 * kPtr);
static_assert(offsetof(OfxParameterSuiteV1, paramDeleteKey) == 13 * kPtr);
static_assert(offsetof(OfxParameterSuiteV1, paramDeleteAllKeys) == 14 * kPtr);
static_assert(offsetof(OfxParameterSuiteV1, paramCopy) == 15 * kPtr);
static_assert(offsetof(OfxParameterSuiteV1, paramEditBegin) == 16 * kPtr);
static_assert(offsetof(OfxParameterSuiteV1, paramEditEnd) == 17 * kPtr);
// Parametric parameters have a table of their own, fetched separately, so these slots start again
// at 0 and do not continue the 18 of the parameter suite.
static_assert(sizeof(OfxParametricParameterSuiteV1) == 7 * kPtr);
static_assert(offsetof(OfxParametricParameterSuiteV1, parametricParamGetValue) == 0 * kPtr);
static_assert(offsetof(OfxParametricParameterSuiteV1, parametricParamGetNControlPoints) == 1 * kPtr);
static_assert(offsetof(OfxParametricParameterSuiteV1, parametricParamGetNthControlPoint) == 2 * kPtr);
static_assert(offsetof(OfxParametricParameterSuiteV1, parametricParamSetNthControlPoint) == 3 * kPtr);
static_assert(offsetof(OfxParametricParameterSuiteV1, parametricParamAddControlPoint) == 4 * kPtr);
static_assert(offsetof(OfxParametricParameterSuiteV1, parametricParamDeleteControlPoint) == 5 * kPtr);
static_assert(offsetof(OfxParametricParameterSuiteV1, parametricParamDeleteAllControlPoints) == 6 * kPtr);
static_assert(sizeof(OfxMemorySuiteV1) == 2 * kPtr);
static_assert(offsetof(OfxMemorySuiteV1, memoryAlloc) == 0 * kPtr);
static_assert(offsetof(OfxMemorySuiteV1, memoryFree) == 1 * kPtr);
static_assert(sizeof(OfxMultiThreadSuiteV1) == 9 * kPtr);
static_assert(offsetof(OfxMultiThreadSuiteV1, multiThread) == 0 * kPtr);
static_assert(offsetof(OfxMultiThreadSuiteV1, multiThreadNumCPUs) == 1 * kPtr);
static_assert(offsetof(OfxMultiThreadSuiteV1, multiThreadIndex) == 2 * kPtr);
static_assert(offsetof(OfxMultiThreadSuiteV1, multiThreadIsSpawnedThread) == 3 * kPtr);
static_assert(offsetof(OfxMultiThreadSuiteV1, mutexCreate) == 4 * kPtr);
static_assert(offsetof(OfxMultiThreadSuiteV1, mutexDestroy) == 5 * kPtr);
static_assert(offsetof(OfxMultiThreadSuiteV1, mutexLock) == 6 * kPtr);
// The capital L in mutexUnLock is the standard's spelling. Since offsetof names the member, a
// rename to mutexUnlock breaks the build here as well as a move does.
static_assert(offsetof(OfxMultiThreadSuiteV1, mutexUnLock) == 7 * kPtr);
static_assert(offsetof(OfxMultiThreadSuiteV1, mutexTryLock) == 8 * kPtr);
static_assert(sizeof(OfxMessageSuiteV1) == 1 * kPtr);
static_assert(offsetof(OfxMessageSuiteV1, message) == 0 * kPtr);
// Version 2 keeps message in slot 0, where version 1 has it, and appends its two additions. The
// beginning of the table is therefore laid out alike in both versions.
static_assert(sizeof(OfxMessageSuiteV2) == 3 * kPtr);
static_assert(offsetof(OfxMessageSuiteV2, message) == 0 * kPtr);
static_assert(offsetof(OfxMessageSuiteV2, setPersistentMessage) == 1 * kPtr);
static_assert(offsetof(OfxMessageSuiteV2, clearPersistentMessage) == 2 * kPtr);
static_assert(sizeof(OfxProgressSuiteV1) == 3 * kPtr);
static_assert(offsetof(OfxProgressSuiteV1, progressStart) == 0 * kPtr);
static_assert(offsetof(OfxProgressSuiteV1, progressUpdate) == 1 * kPtr);
static_assert(offsetof(OfxProgressSuiteV1, progressEnd) == 2 * kPtr);
// Both progress versions have the same three names in the same slots. A mix-up of the two passes
// every layout check, so the version passed when the suite is fetched has to match the struct type
// used.
static_assert(sizeof(OfxProgressSuiteV2) == 3 * kPtr);
static_assert(offsetof(OfxProgressSuiteV2, progressStart) == 0 * kPtr);
static_assert(offsetof(OfxProgressSuiteV2, progressUpdate) == 1 * kPtr);
static_assert(offsetof(OfxProgressSuiteV2, progressEnd) == 2 * kPtr);
static_assert(sizeof(OfxTimeLineSuiteV1) == 3 * kPtr);
static_assert(offsetof(OfxTimeLineSuiteV1, getTime) == 0 * kPtr);
static_assert(offsetof(OfxTimeLineSuiteV1, gotoTime) == 1 * kPtr);
static_assert(offsetof(OfxTimeLineSuiteV1, getTimeBounds) == 2 * kPtr);
static_assert(sizeof(OfxInteractSuiteV1) == 3 * kPtr);
static_assert(offsetof(OfxInteractSuiteV1, interactSwapBuffers) == 0 * kPtr);
static_assert(offsetof(OfxInteractSuiteV1, interactRedraw) == 1 * kPtr);
static_assert(offsetof(OfxInteractSuiteV1, interactGetPropertySet) == 2 * kPtr);
// Drawing state comes first (colour, width, stipple), then the two calls that draw. Six slots give
// 48 bytes, the same as OfxPlugin by coincidence.
static_assert(sizeof(OfxDrawSuiteV1) == 6 * kPtr);
static_assert(offsetof(OfxDrawSuiteV1, getColour) == 0 * kPtr);
static_assert(offsetof(OfxDrawSuiteV1, setColour) == 1 * kPtr);
static_assert(offsetof(OfxDrawSuiteV1, setLineWidth) == 2 * kPtr);
static_assert(offsetof(OfxDrawSuiteV1, setLineStipple) == 3 * kPtr);
static_assert(offsetof(OfxDrawSuiteV1, draw) == 4 * kPtr);
static_assert(offsetof(OfxDrawSuiteV1, drawText) == 5 * kPtr);
static_assert(sizeof(OfxImageEffectOpenGLRenderSuiteV1) == 3 * kPtr);
static_assert(offsetof(OfxImageEffectOpenGLRenderSuiteV1, clipLoadTexture) == 0 * kPtr);
static_assert(offsetof(OfxImageEffectOpenGLRenderSuiteV1, clipFreeTexture) == 1 * kPtr);
static_assert(offsetof(OfxImageEffectOpenGLRenderSuiteV1, flushResources) == 2 * kPtr);

// Enumerations of the draw suite
static_assert(kOfxStandardColourOverlayBackground == 0 && kOfxStandardColourOverlayText == 6);
// Pinning the first and last value is enough to catch an entry inserted into or removed from an
// implicitly numbered list, since that would move the last one away from 4. It does not catch two
// middle entries that trade places.
static_assert(kOfxDrawLineStipplePatternSolid == 0 && kOfxDrawLineStipplePatternDotDash == 4);
static_assert(kOfxDrawPrimitiveLines == 0 && kOfxDrawPrimitiveRectangle == 3 &&
              kOfxDrawPrimitiveEllipse == 5);
// Alignments are bits that can be combined, not a running count: 1, 8 and 16 are single bits. The
// centred forms are combinations: CenterH is 1 + 2 = 3, and CenterV is 4 + 16 = 20, so it contains
// the baseline bit. Test for a centred form by comparing its whole mask.
static_assert(kOfxDrawTextAlignmentLeft == 1 && kOfxDrawTextAlignmentBottom == 8 &&
              kOfxDrawTextAlignmentBaseline == 16 && kOfxDrawTextAlignmentCenterH == 3 &&
              kOfxDrawTextAlignmentCenterV == 20);

// Status codes
static_assert(kOfxStatOK == 0 && kOfxStatFailed == 1 && kOfxStatErrFatal == 2 && kOfxStatErrUnknown == 3);
static_assert(kOfxStatErrMissingHostFeature == 4 && kOfxStatErrUnsupported == 5 && kOfxStatErrExists == 6);
static_assert(kOfxStatErrFormat == 7 && kOfxStatErrMemory == 8 && kOfxStatErrBadHandle == 9);
// From 12 on the codes are answers rather than errors. Yes, no and default are all nonzero, so a
// check for "not kOfxStatOK" would take a reply for a failure.
static_assert(kOfxStatErrBadIndex == 10 && kOfxStatErrValue == 11 && kOfxStatReplyYes == 12);
// The run from 0 ends at 14; the image format error starts a separate range at 1000, which the two
// GPU codes continue. A table indexed by status would need to allow for that gap.
static_assert(kOfxStatReplyNo == 13 && kOfxStatReplyDefault == 14 && kOfxStatErrImageFormat == 1000);
static_assert(kOfxStatGPUOutOfMemory == 1001 && kOfxStatGPURenderFailed == 1002);

// Key symbols the overlays use
static_assert(kOfxKey_F1 == 0xffbe && kOfxKey_F4 == 0xffc1 && kOfxKey_Escape == 0xff1b);
// Printable keys use their ASCII codes, so the letter case matters: 0x61 and 0x41 differ by 0x20.
// The special keys lie in the 0xff00 range, where F1 to F4 are consecutive: 0xffbe + 3 = 0xffc1.
static_assert(kOfxKey_space == 0x20 && kOfxKey_a == 0x61 && kOfxKey_A == 0x41);

// Irregular string values of the standard
constexpr bool eq(std::string_view a, std::string_view b) {
    // string_view compares length and characters. Applying == to the macros directly would compare
    // the addresses of two literals, which says nothing about their text and is not a dependable
    // constant expression.
    return a == b;
}
// "Supports" appears in the macro name only. Hosts and plugins match properties by the string, so
// deriving it from the name would ask for a property the other side does not know.
static_assert(eq(kOfxImageEffectPropSupportsMultipleClipDepths, "OfxImageEffectPropMultipleClipDepths"));
static_assert(eq(kOfxImageEffectPropProjectPixelAspectRatio, "OfxImageEffectPropPixelAspectRatio"));
// Two deviations at once: the string adds "Alpha" and writes a small m in "multiplied", where the
// macro has a capital M.
static_assert(eq(kOfxImagePreMultiplied, "OfxImageAlphaPremultiplied"));
static_assert(eq(kOfxImageUnPreMultiplied, "OfxImageAlphaUnPremultiplied"));
static_assert(eq(kOfxImageFieldNone, "OfxFieldNone"));
// The usual pattern drops the leading k of the macro name. Here the string keeps a k and also
// carries "ImageEffectHostProp", which the macro name lacks.
static_assert(eq(kOfxHostNativeOriginBottomLeft, "kOfxImageEffectHostPropNativeOriginBottomLeft"));
// These strings equal their macro names, k included. Removing the k to match their neighbours
// would change the property being looked up.
static_assert(eq(kOfxPropKeySym, "kOfxPropKeySym") && eq(kOfxPropKeyString, "kOfxPropKeyString"));
static_assert(eq(kOfxParamPropUseHostOverlayHandle, "kOfxParamPropUseHostOverlayHandle"));
// "Interp" is missing from the string, while the V1 suffix stays.
static_assert(eq(kOfxParamPropCustomInterpCallbackV1, "OfxParamPropCustomCallbackV1"));
static_assert(eq(kOfxInteractPropViewportSize, "OfxInteractPropViewport"));
static_assert(eq(kOfxActionOpenGLContextDetached, "kOfxActionOpenGLContextDetached"));
// The string holds no version number; the version is a separate argument when the suite is
// fetched.
static_assert(eq(kOfxOpenGLRenderSuite, "OfxImageEffectOpenGLRenderSuite"));
// API is in capitals in the string but not in the macro name. String and version are checked
// together because a plugin states both, in pluginApi and apiVersion.
static_assert(eq(kOfxImageEffectPluginApi, "OfxImageEffectPluginAPI") &&
              kOfxImageEffectPluginApiVersion == 1);

}  // namespace

// The checks above are compile-time; this keeps the program meaningful to ctest.
TEST(AbiLayout, PinnedAtCompileTime) {
    // Cannot fail: if any check above did not hold, this source would not compile and there would
    // be no test to run.
    SUCCEED();
}
