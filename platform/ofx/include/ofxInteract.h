/*
 * Names the events a host sends to an on-screen interact, the properties that describe them, and
 * the table through which the interact calls back. Pen, key and focus events arrive as action
 * strings with details in property sets. An interact whose look has changed requests a redraw and
 * paints when the draw action comes.
 */
#ifndef OFX_INTERACT_H
#define OFX_INTERACT_H

#include "ofxCore.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kOfxInteractSuite "OfxInteractSuite"

/** Opaque handle of an interact instance. */
typedef struct OfxInteract* OfxInteractHandle;

/* Interact actions */
#define kOfxInteractActionDraw "OfxInteractActionDraw"
#define kOfxInteractActionPenMotion "OfxInteractActionPenMotion"
#define kOfxInteractActionPenDown "OfxInteractActionPenDown"
#define kOfxInteractActionPenUp "OfxInteractActionPenUp"
#define kOfxInteractActionKeyDown "OfxInteractActionKeyDown"
#define kOfxInteractActionKeyUp "OfxInteractActionKeyUp"
#define kOfxInteractActionKeyRepeat "OfxInteractActionKeyRepeat"
#define kOfxInteractActionGainFocus "OfxInteractActionGainFocus"
#define kOfxInteractActionLoseFocus "OfxInteractActionLoseFocus"

/* Interact properties */
#define kOfxInteractPropSlaveToParam "OfxInteractPropSlaveToParam"
/* Size of one screen pixel in canonical units, needed to keep handles the same size on screen: 8
   pixels at a scale of 0.5 span 4 units. */
#define kOfxInteractPropPixelScale "OfxInteractPropPixelScale"
#define kOfxInteractPropBackgroundColour "OfxInteractPropBackgroundColour"
#define kOfxInteractPropSuggestedColour "OfxInteractPropSuggestedColour"
#define kOfxInteractPropPenPosition "OfxInteractPropPenPosition"
/* Same pen as kOfxInteractPropPenPosition, but in viewport pixels instead of canonical
   coordinates. */
#define kOfxInteractPropPenViewportPosition "OfxInteractPropPenViewportPosition"
#define kOfxInteractPropPenPressure "OfxInteractPropPenPressure"
#define kOfxInteractPropBitDepth "OfxInteractPropBitDepth"
#define kOfxInteractPropHasAlpha "OfxInteractPropHasAlpha"
#define kOfxInteractPropViewportSize "OfxInteractPropViewport"

/** Interact suite, version 1.  The member order is part of the ABI. */
typedef struct OfxInteractSuiteV1 {
    OfxStatus (*interactSwapBuffers)(OfxInteractHandle interactInstance);
    OfxStatus (*interactRedraw)(OfxInteractHandle interactInstance);
    OfxStatus (*interactGetPropertySet)(OfxInteractHandle interactInstance, OfxPropertySetHandle* property);
} OfxInteractSuiteV1;

#ifdef __cplusplus
}
#endif

#endif /* OFX_INTERACT_H */
