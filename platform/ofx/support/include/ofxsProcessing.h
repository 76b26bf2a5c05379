#ifndef OFXS_PROCESSING_H
#define OFXS_PROCESSING_H

// OFX::ImageProcessor: runs one image operation on the GPU path the host
// enabled, or on the CPU in bands of rows on the host's threads.

#include "ofxsImageEffect.h"
#include "ofxsMultiThread.h"

namespace OFX {

class ImageProcessor : public MultiThread::Processor {
  public:
    explicit ImageProcessor(ImageEffect& effect);
    ~ImageProcessor() override = default;

    /** The destination image (borrowed). */
    void setDstImg(Image* v) { _dstImg = v; }
    /** Takes the three GPU switches and, for each switch that is on, its queue or stream. */
    void setGPURenderArgs(const RenderArguments& args);
    /** The window to process, in pixels of the destination image. */
    void setRenderWindow(OfxRectI rect) { _renderWindow = rect; }

    virtual void preProcess() {}
    virtual void processImagesOpenCL() {}
    virtual void processImagesCUDA() {}
    virtual void processImagesMetal() {}
    /** The CPU path: processes one band of rows of the render window; runs on host threads. */
    virtual void multiThreadProcessImages(OfxRectI procWindow) = 0;
    virtual void postProcess() {}

    /** Splits the render window into threadMax bands of whole rows. */
    void multiThreadFunction(unsigned int threadIndex, unsigned int threadMax) override;

    /** Returns at once for an empty window; with a destination image, throws
     * Exception::Suite(kOfxStatErrValue) when the window does not lie inside its
     * bounds.  Then preProcess, exactly one of OpenCL, CUDA, Metal (in that order
     * of preference, as enabled) or the CPU path on the host's threads, and postProcess. */
    virtual void process();

  protected:
    ImageEffect& _effect;
    Image* _dstImg = nullptr;
    OfxRectI _renderWindow{0, 0, 0, 0};
    bool _isEnabledOpenCLRender = false;
    bool _isEnabledCudaRender = false;
    bool _isEnabledMetalRender = false;
    void* _pOpenCLCmdQ = nullptr;
    void* _pCudaStream = nullptr;
    void* _pMetalCmdQ = nullptr;
};

}  // namespace OFX

#endif  // OFXS_PROCESSING_H
