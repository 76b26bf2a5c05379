#include "cuda/scopex.h"

// A Gaussian fall-off over 256 steps, exp(-(3i/255)^2 / 2): 1.0 at 0, about
// 0.011 at 255. Part of the module's device data; no kernel reads it.
__device__ float GAUSSIAN_LUT[256] = {
    1.00000000f, 0.99993080f, 0.99972322f, 0.99937736f, 0.99889335f, 0.99827139f, 0.99751175f, 0.99661474f,
    0.99558073f, 0.99441015f, 0.99310348f, 0.99166126f, 0.99008409f, 0.98837262f, 0.98652756f, 0.98454967f,
    0.98243975f, 0.98019867f, 0.97782736f, 0.97532679f, 0.97269797f, 0.96994197f, 0.96705993f, 0.96405301f,
    0.96092243f, 0.95766946f, 0.95429540f, 0.95080163f, 0.94718954f, 0.94346058f, 0.93961625f, 0.93565806f,
    0.93158760f, 0.92740648f, 0.92311635f, 0.91871889f, 0.91421584f, 0.90960896f, 0.90490004f, 0.90009090f,
    0.89518342f, 0.89017947f, 0.88508099f, 0.87988991f, 0.87460822f, 0.86923792f, 0.86378102f, 0.85823959f,
    0.85261569f, 0.84691142f, 0.84112888f, 0.83527021f, 0.82933755f, 0.82333307f, 0.81725893f, 0.81111733f,
    0.80491047f, 0.79864056f, 0.79230983f, 0.78592049f, 0.77947478f, 0.77297494f, 0.76642322f, 0.75982185f,
    0.75317309f, 0.74647919f, 0.73974238f, 0.73296492f, 0.72614904f, 0.71929697f, 0.71241096f, 0.70549321f,
    0.69854595f, 0.69157137f, 0.68457167f, 0.67754903f, 0.67050563f, 0.66344361f, 0.65636512f, 0.64927228f,
    0.64216720f, 0.63505197f, 0.62792866f, 0.62079932f, 0.61366598f, 0.60653066f, 0.59939533f, 0.59226197f,
    0.58513250f, 0.57800886f, 0.57089291f, 0.56378653f, 0.55669156f, 0.54960980f, 0.54254302f, 0.53549299f,
    0.52846142f, 0.52145001f, 0.51446041f, 0.50749425f, 0.50055313f, 0.49363863f, 0.48675226f, 0.47989553f,
    0.47306990f, 0.46627682f, 0.45951768f, 0.45279385f, 0.44610665f, 0.43945738f, 0.43284731f, 0.42627766f,
    0.41974962f, 0.41326435f, 0.40682297f, 0.40042655f, 0.39407617f, 0.38777281f, 0.38151748f, 0.37531110f,
    0.36915459f, 0.36304881f, 0.35699461f, 0.35099278f, 0.34504410f, 0.33914929f, 0.33330906f, 0.32752406f,
    0.32179492f, 0.31612224f, 0.31050658f, 0.30494847f, 0.29944840f, 0.29400684f, 0.28862421f, 0.28330091f,
    0.27803730f, 0.27283373f, 0.26769048f, 0.26260785f, 0.25758606f, 0.25262534f, 0.24772587f, 0.24288779f,
    0.23811124f, 0.23339633f, 0.22874311f, 0.22415163f, 0.21962192f, 0.21515397f, 0.21074774f, 0.20640317f,
    0.20212020f, 0.19789870f, 0.19373856f, 0.18963962f, 0.18560171f, 0.18162464f, 0.17770819f, 0.17385213f,
    0.17005620f, 0.16632013f, 0.16264363f, 0.15902639f, 0.15546807f, 0.15196834f, 0.14852684f, 0.14514318f,
    0.14181697f, 0.13854781f, 0.13533528f, 0.13217895f, 0.12907836f, 0.12603305f, 0.12304257f, 0.12010641f,
    0.11722410f, 0.11439512f, 0.11161896f, 0.10889510f, 0.10622301f, 0.10360215f, 0.10103196f, 0.09851191f,
    0.09604141f, 0.09361992f, 0.09124685f, 0.08892162f, 0.08664365f, 0.08441235f, 0.08222714f, 0.08008741f,
    0.07799256f, 0.07594199f, 0.07393511f, 0.07197130f, 0.07004995f, 0.06817046f, 0.06633222f, 0.06453461f,
    0.06277703f, 0.06105886f, 0.05937950f, 0.05773834f, 0.05613476f, 0.05456817f, 0.05303796f, 0.05154352f,
    0.05008426f, 0.04865958f, 0.04726888f, 0.04591157f, 0.04458707f, 0.04329478f, 0.04203413f, 0.04080454f,
    0.03960543f, 0.03843625f, 0.03729641f, 0.03618537f, 0.03510257f, 0.03404745f, 0.03301948f, 0.03201812f,
    0.03104283f, 0.03009307f, 0.02916834f, 0.02826812f, 0.02739188f, 0.02653913f, 0.02570937f, 0.02490211f,
    0.02411686f, 0.02335313f, 0.02261046f, 0.02188838f, 0.02118643f, 0.02050415f, 0.01984109f, 0.01919682f,
    0.01857091f, 0.01796291f, 0.01737241f, 0.01679900f, 0.01624227f, 0.01570181f, 0.01517724f, 0.01466816f,
    0.01417420f, 0.01369497f, 0.01323012f, 0.01277927f, 0.01234208f, 0.01191820f, 0.01150728f, 0.01110900f,
};

namespace {

// The RGBA sample of source `index` at the centre of pixel (x, y) of a
// width x height output, in normalised coordinates. A slot that is not
// filled, or holds no texture, is transparent black rather than a fetch
// through an invalid handle. The coordinates are worked out here, so that a
// mode that samples nothing pays nothing for them.
__device__ __forceinline__ float4 sampleSource(const SourceConnections& sources, int index, int x, int y,
                                               int width, int height) {
    if (index >= sources.sourceCount) return make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    const cudaTextureObject_t texture = sources.sources[index].textureObject;
    if (texture == 0) return make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    const float u = (float(x) + 0.5f) / float(width);
    const float v = (float(y) + 0.5f) / float(height);
    return tex2D<float4>(texture, u, v);
}

}  // namespace

__global__ void scopexKernel(va::KernelArg<SystemParameters> systemParams,
                             va::KernelArg<PipelineParameters> /*pipelineParams*/,
                             cudaTextureObject_t /*workingImage*/, va::KernelArg<SourceConnections> sources,
                             cudaSurfaceObject_t output, va::KernelArg<AnimatedParameters> params,
                             va::KernelArg<BundledResources> /*resources*/,
                             va::KernelArg<DeviceBuffers> /*buffers*/) {
    const int x = int(blockIdx.x * blockDim.x + threadIdx.x);
    const int y = int(blockIdx.y * blockDim.y + threadIdx.y);
    const int width = systemParams.width;
    const int height = systemParams.height;
    if (x >= width || y >= height) return;

    // Each mode samples only the input it shows.
    float4 result;
    switch (params.intParams[0]) {
        case SCOPEX_PROBE_INPUT1_RGB: {
            const float4 in1 = sampleSource(sources, 0, x, y, width, height);
            result = make_float4(in1.x, in1.y, in1.z, 1.0f);
            break;
        }
        case SCOPEX_PROBE_INPUT2_RGB: {
            const float4 in2 = sampleSource(sources, 1, x, y, width, height);
            result = make_float4(in2.x, in2.y, in2.z, 1.0f);
            break;
        }
        case SCOPEX_PROBE_INPUT1_ALPHA: {
            const float4 in1 = sampleSource(sources, 0, x, y, width, height);
            result = make_float4(in1.w, in1.w, in1.w, 1.0f);
            break;
        }
        case SCOPEX_PROBE_INPUT2_ALPHA: {
            const float4 in2 = sampleSource(sources, 1, x, y, width, height);
            result = make_float4(in2.w, in2.w, in2.w, 1.0f);
            break;
        }
        case SCOPEX_PROBE_INPUT2_LUMA: {
            // Rec. ITU-R BT.709 luma weights.
            const float4 in2 = sampleSource(sources, 1, x, y, width, height);
            const float luma = 0.2126f * in2.x + 0.7152f * in2.y + 0.0722f * in2.z;
            result = make_float4(luma, luma, luma, 1.0f);
            break;
        }
        case SCOPEX_INJECT_CONSTANT:
        default:
            result = make_float4(params.floatParams[0], params.floatParams[1], params.floatParams[2],
                                 params.floatParams[3]);
            break;
    }
    surf2Dwrite(result, output, x * int(sizeof(float4)), y);
}
