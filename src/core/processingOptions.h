// The option set the processing reads, the convolution kernel, and the per-recording stack points.
#pragma once

#include <array>
#include <string>

namespace plenvora {

enum class TEstimator { Gradient, Edge };
enum class TOutputFormat { Tiff, Png, Fits };  // Fits: 32-bit float samples

// The sharpening after stacking: Richardson-Lucy deconvolution, wavelets, or deconvolution then wavelets.
enum class TSharpenMethod { Deconvolution, Wavelets, Both };

// 5 x 5 kernel: values[row][col] weighs the source pixel (row - 2) rows below and (col - 2) columns
// right of the target. offset is in units where full scale is 1.0.
struct ConvolutionKernel {
    std::array<std::array<int, 5>, 5> values{};
    int scale = 1;
    float offset = 0.0f;

    int Sum() const;
    bool operator==(const ConvolutionKernel&) const = default;
};

ConvolutionKernel DefaultOutputKernel();

// The order of the bytes of 16-bit samples where the file leaves it open (SER).
enum class TByteOrder { Auto, Little, Big };

// The colour mosaic of a recording's samples: Auto takes a SER header's pattern (none elsewhere),
// None reads the samples as grey, the rest name the top-left 2 x 2 cell.
enum class TBayerChoice { Auto, None, RGGB, GRBG, GBRG, BGGR };

// How a mosaic becomes three channels: edge-aware, bilinear, or variable number of gradients
// (8-bit mosaics only; deeper ones take edge-aware).
enum class TDebayer { EdgeAware, Bilinear, Vng };

// Every option, with the defaults in force when no settings file gives a value.
struct ProcessingOptions {
    int cogThreshold = 20;       // 0..255
    int imageWidth = 392;        // multiple of 8, 80..640 (up to 4096 for whole frames)
    int imageHeight = 392;       // multiple of 8, 80..560 (up to 4096 for whole frames)
    bool fullFrame = false;      // the window takes the whole frame of the first recording
    TEstimator estimator = TEstimator::Gradient;
    int gradientSize = 3;        // 2..5
    bool topleft = true, top = true, topright = true, left = true;
    bool right = true, bottomleft = true, bottom = true, bottomright = true;
    bool normalizeQualityBrightness = false;
    bool squaredBrightness = true;
    bool ignoreDimFrames = true;
    bool sortOnDifference = false;
    bool fastAlign = false;
    int refCount = 100;          // 20..1000
    bool refPreBlur = true;
    bool refAutoKernelScale = false;
    ConvolutionKernel referenceKernel = DefaultOutputKernel();
    bool writeQuality = true;
    bool framesCsv = false;      // a table of every frame's measurements beside the report
    bool drizzle = false;
    // Multi-point alignment: local shifts measured in boxes over the reference and stacked as a
    // smooth per-pixel field; off leaves every output as the global alignment makes it.
    bool multiPoint = false;
    int mpBoxSize = 48;          // window pixels, Limits::MinMpBoxSize..MaxMpBoxSize
    int mpSpacing = 32;          // between box centres, Limits::MinMpSpacing..MaxMpSpacing
    bool mpLocalSelect = true;   // each box takes its own best frames (with multiPoint only)
    std::array<std::string, 4> atFrame{"200", "500", "1000", "0"};
    std::array<std::string, 4> atPercentage{"10", "20", "40", "80"};
    TOutputFormat outputFormat = TOutputFormat::Tiff;
    bool saveConvolved = true;
    bool saveRaw = true;
    bool normalizeStackBrightness = true;
    int blendRawInConvolved = 50;  // percent of the raw stack in the convolved image
    bool folders = true;
    bool saveOrderedBmp = false;
    std::string outputPrefix;
    std::string xDriftPer1800 = "0.5";  // source pixels per 1800 frames, read when each stack stage starts
    std::string yDriftPer1800 = "0";
    ConvolutionKernel outputKernel = DefaultOutputKernel();
    std::string outputDirectory;
    char decimalSeparator = '.';     // of the report and the drift texts (the user's locale)
    TByteOrder serByteOrder = TByteOrder::Auto;  // Auto: decided from the first frames
    int sampleDepth = 0;             // bits used of 16-bit samples, 1..16; 0 takes the file's own
    // Megabytes the batch keeps its analysis windows (and the rest) within; windows past it are cut
    // again from their frames when needed. 0: half of the physical memory.
    int memoryLimit = 0;
    // Colour recordings stacked as three channels; off stacks them in grey (their green plane).
    bool colour = false;
    TBayerChoice bayerPattern = TBayerChoice::Auto;
    TDebayer debayer = TDebayer::EdgeAware;
    bool alignChannels = true;  // with colour, red and blue are moved onto green in each stack
    // Sharpening of each raw stack into one more image (sharp_); off leaves every output as it was.
    bool sharpen = false;
    TSharpenMethod sharpenMethod = TSharpenMethod::Deconvolution;
    double psfSigma = 0.0;            // Gaussian PSF sigma in the sharpened image's pixels, 0..10; 0: from the limb
    int rlIterations = 30;            // 0..500
    double rlRegularisation = 0.0005; // total-variation weight, 0..0.1
    std::array<double, 6> waveletGains{1, 1, 1, 1, 1, 1};       // finest layer first, 0..10; 1 leaves a layer
    std::array<double, 6> waveletThresholds{0, 0, 0, 0, 0, 0};  // in each layer's noise sigmas, 0..10
    double unsharpAmount = 0.0;       // 0..10; 0: off
    double unsharpRadius = 1.0;       // Gaussian sigma, 0.3..20 pixels
    double unsharpThreshold = 0.0;    // 0..1 of full scale

    // The eight direction switches in field order: topleft, top, topright, left, right,
    // bottomleft, bottom, bottomright.
    std::array<bool, 8> EdgeDirections() const;
};

// A kernel as its 27 edit-field texts: t00..t44 row by row, then scale and offset (offset x 255).
struct TKernelFields {
    std::array<std::string, 25> values;
    std::string scale;
    std::string offset;
};

TKernelFields KernelToFields(const ConvolutionKernel& kernel);

// Reads the fields with the whole-number rules, clamps them (values -999..999, scale 1..9999,
// offset +-39.21) and rewrites the fields with the values used.
ConvolutionKernel ReadOutputKernel(TKernelFields& fields);

// Positions in the rank order at which stacks are written; negative or >= N never reached.
struct TStackPoints {
    std::array<int, 4> frame{-1, -1, -1, -1};
    std::array<int, 4> percentage{-1, -1, -1, -1};
    int stackEnd = -1;  // largest point, limited to N - 1; negative: no stack

    bool operator==(const TStackPoints&) const = default;
};

TStackPoints DeriveStackPoints(const ProcessingOptions& options, int frameCount);

}  // namespace plenvora
