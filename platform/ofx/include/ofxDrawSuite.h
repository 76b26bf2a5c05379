/*
 * Declares the table of functions through which a plug-in asks the host to draw an overlay. The
 * plug-in obtains the table by suite name and version through the host's fetchSuite, and takes the
 * context from the draw action's inArgs. Colour, line width and stipple are set on that context by
 * separate calls, since draw itself takes only a primitive and its points.
 */
#ifndef OFX_DRAW_SUITE_H
#define OFX_DRAW_SUITE_H

/* Host-side drawing for overlay interacts, in place of direct OpenGL calls. */

#include "ofxCore.h"
#include "ofxPixels.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kOfxDrawSuite "OfxDrawSuite"

/** Opaque drawing context, valid only during one draw action. */
typedef struct OfxDrawContext* OfxDrawContextHandle;

/** Property of the draw action's inArgs holding the OfxDrawContextHandle (pointer). */
#define kOfxInteractPropDrawContext "OfxInteractPropDrawContext"

/* Values count up from 0 by position and cross the binary interface, so inserting or reordering
   entries would change what already built binaries mean. */
typedef enum OfxStandardColour {
    kOfxStandardColourOverlayBackground,
    kOfxStandardColourOverlayActive,
    kOfxStandardColourOverlaySelected,
    kOfxStandardColourOverlayDeselected,
    kOfxStandardColourOverlayMarqueeFG,
    kOfxStandardColourOverlayMarqueeBG,
    kOfxStandardColourOverlayText
} OfxStandardColour;

typedef enum OfxDrawLineStipplePattern {
    kOfxDrawLineStipplePatternSolid,
    kOfxDrawLineStipplePatternDot,
    kOfxDrawLineStipplePatternDash,
    kOfxDrawLineStipplePatternAltDash,
    kOfxDrawLineStipplePatternDotDash
} OfxDrawLineStipplePattern;

typedef enum OfxDrawPrimitive {
    kOfxDrawPrimitiveLines,
    kOfxDrawPrimitiveLineStrip,
    kOfxDrawPrimitiveLineLoop,
    kOfxDrawPrimitiveRectangle,
    kOfxDrawPrimitivePolygon,
    kOfxDrawPrimitiveEllipse
} OfxDrawPrimitive;

/* Single bits, so a horizontal and a vertical choice combine with OR: right with top gives 0x0006.
   CenterH is 0x0003, so testing the left bit alone also matches centred text. */
typedef enum OfxDrawTextAlignment {
    kOfxDrawTextAlignmentLeft = 0x0001,
    kOfxDrawTextAlignmentRight = 0x0002,
    kOfxDrawTextAlignmentTop = 0x0004,
    kOfxDrawTextAlignmentBottom = 0x008,
    kOfxDrawTextAlignmentBaseline = 0x010,
    kOfxDrawTextAlignmentCenterH = (kOfxDrawTextAlignmentLeft | kOfxDrawTextAlignmentRight),
    kOfxDrawTextAlignmentCenterV = (kOfxDrawTextAlignmentTop | kOfxDrawTextAlignmentBaseline)
} OfxDrawTextAlignment;

/** Draw suite, version 1.  Points are in canonical coordinates.  The member
 * order is part of the ABI. */
typedef struct OfxDrawSuiteV1 {
    OfxStatus (*getColour)(OfxDrawContextHandle context, OfxStandardColour std_colour,
                           OfxRGBAColourF* colour);
    OfxStatus (*setColour)(OfxDrawContextHandle context, const OfxRGBAColourF* colour);
    OfxStatus (*setLineWidth)(OfxDrawContextHandle context, float width);
    OfxStatus (*setLineStipple)(OfxDrawContextHandle context, OfxDrawLineStipplePattern pattern);
    /* point_count counts OfxPointD records, not doubles: two points pass 2, not 4. */
    OfxStatus (*draw)(OfxDrawContextHandle context, OfxDrawPrimitive primitive, const OfxPointD* points,
                      int point_count);
    /* alignment is an int because OR-ing two enumerators yields an int, which C++ won't convert
       back implicitly. */
    OfxStatus (*drawText)(OfxDrawContextHandle context, const char* text, const OfxPointD* pos,
                          int alignment);
} OfxDrawSuiteV1;

#ifdef __cplusplus
}
#endif

#endif /* OFX_DRAW_SUITE_H */
