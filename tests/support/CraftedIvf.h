// The crafted IVF files every video reader is tested with, made from ten encoded 64 x 48 frames
// (luma 40, 56, ... 184) and named "v.ivf" in their texts. Each row carries what reading it to
// the end as a player does gives: "<frames read> frames, <pictures> pictures, last <w>x<h> luma
// <top-left>", or the error followed by whether the file then stands at its end (", at end",
// ", not at end"; nothing for an error of the header).
#pragma once

#include "support/IvfWriter.h"
#include "support/RandomBytes.h"

#include <string>
#include <vector>

namespace testing_support {

// Ten 64 x 48 frames of luma 40, 56, ... 184.
inline IvfWriter tenFlatFrames(int32_t rate = 30)
{
    IvfWriter writer(64, 48, rate);
    writer.encode(flatPictures(64, 48, 10));
    return writer;
}

struct CraftedIvf
{
    const char* name;
    std::string bytes;
    std::string expected;
};

inline std::vector<CraftedIvf> craftedIvfFiles()
{
    IvfWriter writer = tenFlatFrames();
    const std::string valid = writer.bytes();
    const size_t second = writer.frameOffset(1);
    const std::string rest = std::to_string(valid.size() - second - 12);

    std::string badSignature = valid;
    badSignature[3] = 'G';
    std::string zeroWidth = valid, tooWide = valid;
    patchUInt16(zeroWidth, ivf::kWidthOffset, 0);
    patchUInt16(tooWide, ivf::kWidthOffset, 16384);
    std::string pastTheEnd = valid, huge = valid;
    patchUInt32(pastTheEnd, second, uint32_t(valid.size() - second - 12 + 1));
    patchUInt32(huge, second, 0xFFFFFFFFu);
    std::string noCount = valid, bigCount = valid;
    patchUInt32(noCount, ivf::kFrameCountOffset, 0);
    patchUInt32(bigCount, ivf::kFrameCountOffset, 1000000);

    IvfWriter interFirst = writer;
    interFirst.frames.erase(interFirst.frames.begin());
    IvfWriter randomFrame(64, 48);
    randomFrame.frames.push_back(noise(200, 7));
    IvfWriter zeroSize = writer;
    zeroSize.frames.insert(zeroSize.frames.begin() + 1, std::string());
    IvfWriter largerHeader = writer;
    largerHeader.width = 128;
    largerHeader.height = 96;

    const std::string played = "10 frames, 10 pictures, last 64x48 luma 184";
    return {
        {"fourth byte G", badSignature, "Not a valid IVF file: v.ivf"},
        {"31 bytes", valid.substr(0, 31), "Read failed on file v.ivf"},
        {"0 x 48", zeroWidth, "Unsupported IVF picture size 0x48 in v.ivf"},
        {"16384 x 48", tooWide, "Unsupported IVF picture size 16384x48 in v.ivf"},
        {"frame size one past the end", pastTheEnd,
         "IVF frame 1 in v.ivf is larger than the rest of the file (" +
             std::to_string(valid.size() - second - 12 + 1) + " > " + rest + " bytes), at end"},
        {"frame size 0xFFFFFFFF", huge,
         "IVF frame 1 in v.ivf is larger than the rest of the file (4294967295 > " + rest + " bytes), at end"},
        {"frame count 0", noCount, played},
        {"frame count 1,000,000", bigCount, played},
        {"an inter frame first", interFirst.bytes(), "Failed to decode frame, not at end"},
        {"random bytes", randomFrame.bytes(), "Failed to decode frame, at end"},
        {"zero-size frame", zeroSize.bytes(), "11 frames, 10 pictures, last 64x48 luma 184"},
        {"128 x 96 header over 64 x 48", largerHeader.bytes(), played},
    };
}

} // namespace testing_support
