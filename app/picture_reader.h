// The picture of a group's first file, read off the window's thread and
// within limits. Qt's GIF reader keeps an entry per frame when asked for a
// file's size or frame count, and decodes whatever screen a file declares:
// so it is given only the first frame, read from the start of the file once
// the header and the first image descriptor have said that it is of a size
// to show (survey/format/first_frame.h).
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "survey/format/first_frame.h"

// The limits both dialogs read a picture within (survey/format/first_frame.h).
using PictureLimits = hueward::PictureLimits;

struct Picture {
  enum class Status {
    kShown,       // image holds the first frame, fitted to the box
    kTooLarge,    // a limit was met: the screen, the frame or the bytes
    kUndecodable, // not a GIF Qt can decode, or not a file that can be read
    kCancelled,   // no longer wanted before it was read
  };
  Status status = Status::kUndecodable;
  QImage image;
};

// Reads the first frame of the GIF at path (its bytes as the file system
// knows them) and fits it into box: a large picture is scaled down
// smoothly, a small one (a sprite) up pixel by pixel so that it stays
// sharp. cancelled is asked before each step read of the file and once the
// frame is decoded; once it holds, the read gives up.
Picture ReadPicture(const std::string& path, QSize box, const PictureLimits& limits,
                    const std::function<bool()>& cancelled);

// Reads pictures on a thread of its own, one at a time and only the newest
// asked for: a read asked for is dropped when another is asked for before
// it starts, and given up when another is asked for while it runs. Each
// read's result is handed to done on context's thread, with its request.
class PictureReader {
 public:
  using Read = std::function<Picture(const std::string& path, const std::function<bool()>& cancelled)>;
  using Done = std::function<void(std::uint64_t request, const Picture& picture)>;

  PictureReader(QObject* context, Done done, Read read);
  PictureReader(const PictureReader&) = delete;
  PictureReader& operator=(const PictureReader&) = delete;
  // Gives up the read under way and waits for its thread to end, so that
  // nothing is handed to context after this returns.
  ~PictureReader();

  // Asks for the picture at path as request, a number larger than any
  // asked for before. When the system gives no thread, it is read here.
  void Ask(std::uint64_t request, std::string path);
  // Wants no picture: the read asked for last is dropped or given up.
  void Cancel();

 private:
  struct Shared;
  void Work();

  QObject* m_context;
  Done m_done;
  Read m_read;
  std::unique_ptr<Shared> m_shared;
  std::optional<std::thread> m_thread;
};
