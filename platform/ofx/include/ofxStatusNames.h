#ifndef OFX_STATUS_NAMES_H
#define OFX_STATUS_NAMES_H

/* The names of the status codes the API headers declare, for messages.
 * Not one of the standard's headers: the support library and the host share
 * it so that both name every status, the image effect and GPU ones too. */

#include "ofxCore.h"
#include "ofxGPURender.h"
#include "ofxImageEffect.h"

/* The code's name, e.g. "kOfxStatErrImageFormat", or NULL for a code no
 * header declares. */
static inline const char* ofxStatusName(OfxStatus status) {
    switch (status) {
        case kOfxStatOK:
            return "kOfxStatOK";
        case kOfxStatFailed:
            return "kOfxStatFailed";
        case kOfxStatErrFatal:
            return "kOfxStatErrFatal";
        case kOfxStatErrUnknown:
            return "kOfxStatErrUnknown";
        case kOfxStatErrMissingHostFeature:
            return "kOfxStatErrMissingHostFeature";
        case kOfxStatErrUnsupported:
            return "kOfxStatErrUnsupported";
        case kOfxStatErrExists:
            return "kOfxStatErrExists";
        case kOfxStatErrFormat:
            return "kOfxStatErrFormat";
        case kOfxStatErrMemory:
            return "kOfxStatErrMemory";
        case kOfxStatErrBadHandle:
            return "kOfxStatErrBadHandle";
        case kOfxStatErrBadIndex:
            return "kOfxStatErrBadIndex";
        case kOfxStatErrValue:
            return "kOfxStatErrValue";
        case kOfxStatReplyYes:
            return "kOfxStatReplyYes";
        case kOfxStatReplyNo:
            return "kOfxStatReplyNo";
        case kOfxStatReplyDefault:
            return "kOfxStatReplyDefault";
        case kOfxStatErrImageFormat:
            return "kOfxStatErrImageFormat";
        case kOfxStatGPUOutOfMemory:
            return "kOfxStatGPUOutOfMemory";
        case kOfxStatGPURenderFailed:
            return "kOfxStatGPURenderFailed";
        default:
            return NULL;
    }
}

#endif
