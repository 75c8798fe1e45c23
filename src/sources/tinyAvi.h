// Our uncompressed AVI movie reader behind the AVI frame source, and the list of FITS folders a
// folder series is made of (the series when the list holds a folder: FolderCount() > 0).
#pragma once

#include "core/bitmap24.h"
#include "fitsReader.h"
#include "frameKind.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plenvora {

struct TImgFolder {
    std::filesystem::path path;        // the folder, as given
    std::vector<std::string> files;    // FITS file names as listed, sorted case-insensitively
    int FileCount() const { return static_cast<int>(files.size()); }
};

class TTinyAvi {
public:
    TTinyAvi();
    ~TTinyAvi();
    TTinyAvi(const TTinyAvi&) = delete;
    TTinyAvi& operator=(const TTinyAvi&) = delete;

    // Where the format message goes ("Invalid movie format; ..."); shown at most once per Open.
    void SetMessageSink(std::function<void(const std::string&)> sink);

    // AVI mode. Open closes any open movie, then walks and indexes the named one (read only);
    // false when it cannot be indexed or holds no frame. A movie whose index is missing or
    // damaged opens with the frames a scan finds whole, and the message sink hears how many.
    bool Open(const std::filesystem::path& path);
    // Why the last Open refused the movie's stream ("bit depth 32", "compression BI_BITFIELDS"),
    // else empty.
    const std::string& RefusalReason() const;
    bool Close();
    // Why the last Open, GetFrame, GetGreyFrame or GetFitFrame that failed did ("not a regular
    // file", "too large", "BITPIX -32, not 16", ...).
    const std::string& Failure() const;
    std::string FileName() const;       // the open movie's path, else empty
    int FrameCount() const;
    int FrameWidth() const;             // the movie's width, or the width of the FITS file read last
    int FrameHeight() const;
    TFrameKind FrameKind() const;
    // An OpenDML movie (a super index or "dmlh"), and the "RIFF" lists its file holds (0 for others).
    bool IsOpenDml() const;
    int RiffCount() const;
    // File position of the frame's chunk header; -1 with no movie open or an index out of range.
    std::int64_t FramePosition(int index) const;

    // Fills the bitmap (24-bit, row 0 at the top) with frame index. False when the frame cannot be
    // read (no movie, index out of range, chunk header mismatch, short read, frame too large):
    // the caller must not analyse it.
    bool GetFrame(int index, TBitmap24& bitmap);

    // The frame's grey values (the green byte GetFrame would deliver), top row first, into a
    // width x height plane; faster than GetFrame for analysis. Same result rules as GetFrame.
    bool GetGreyFrame(int index, std::vector<std::uint8_t>& plane, int& width, int& height);
    // A 16-bit movie's frame with its whole sample values (unscaled) into a width x height image,
    // top row first. Same result rules as GetFrame; false for other
    // frame kinds.
    bool GetWordFrame(int index, TImgWord& image);

    // Folder-series mode.
    void ClearFolders();
    void AddFolder(const std::filesystem::path& folder);  // kept when it holds a FITS file
    // AddFolder for each direct subfolder, by name; returns how many that hold FITS files found the
    // list full (Limits::MaxFolders) and were left out.
    int ScanDirs(const std::filesystem::path& parent);
    int FolderCount() const;
    std::string FolderName(int folder) const;             // the folder's last path component
    int FolderFrameCount(int folder) const;               // 0 for an index out of range
    std::filesystem::path FolderPath(int folder) const;
    const TImgFolder& Folder(int folder) const;           // folder must be in range
    // Reads frame `frame` of the folder; false (image untouched when an index is out of range,
    // emptied when the file is rejected or truncated) when it cannot be read.
    bool GetFitFrame(int folder, int frame, TImgWord& image);

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl;
};

}  // namespace plenvora
