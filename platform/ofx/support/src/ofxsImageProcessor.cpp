// OFX::ImageProcessor: dispatch to the enabled GPU path or to the CPU bands.

#include "ofxsProcessing.h"

namespace OFX {

ImageProcessor::ImageProcessor(ImageEffect& effect) : _effect(effect) {}

void ImageProcessor::setGPURenderArgs(const RenderArguments& args) {
    _isEnabledOpenCLRender = args.isEnabledOpenCLRender;
    _isEnabledCudaRender = args.isEnabledCudaRender;
    _isEnabledMetalRender = args.isEnabledMetalRender;
    _pOpenCLCmdQ = args.isEnabledOpenCLRender ? args.pOpenCLCmdQ : nullptr;
    _pCudaStream = args.isEnabledCudaRender ? args.pCudaStream : nullptr;
    _pMetalCmdQ = args.isEnabledMetalRender ? args.pMetalCmdQ : nullptr;
}

void ImageProcessor::multiThreadFunction(unsigned int threadIndex, unsigned int threadMax) {
    if (threadMax == 0 || threadIndex >= threadMax) return;
    // Rows are shared out as evenly as possible: the first (rows % threadMax)
    // bands get one row more.  Threads beyond the row count get no band.
    const long long rows = (long long)_renderWindow.y2 - _renderWindow.y1;
    const long long base = rows / threadMax;
    const long long extra = rows % threadMax;
    const long long start = threadIndex * base + (threadIndex < extra ? threadIndex : extra);
    const long long count = base + (threadIndex < extra ? 1 : 0);
    if (count <= 0) return;
    OfxRectI band = _renderWindow;
    band.y1 = int(_renderWindow.y1 + start);
    band.y2 = int(_renderWindow.y1 + start + count);
    multiThreadProcessImages(band);
}

void ImageProcessor::process() {
    const OfxRectI& w = _renderWindow;
    if (w.x2 <= w.x1 || w.y2 <= w.y1) return;
    if (_dstImg) {
        const OfxRectI& b = _dstImg->getBounds();
        if (w.x1 < b.x1 || w.y1 < b.y1 || w.x2 > b.x2 || w.y2 > b.y2)
            throw Exception::Suite(kOfxStatErrValue, "render window lies outside the destination image");
    }
    preProcess();
    if (_isEnabledOpenCLRender)
        processImagesOpenCL();
    else if (_isEnabledCudaRender)
        processImagesCUDA();
    else if (_isEnabledMetalRender)
        processImagesMetal();
    else
        multiThread();
    postProcess();
}

}  // namespace OFX
