#include "app/picture_reader.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QImageReader>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "survey/platform/file_to_read.h"
#include "survey/platform/thread_start.h"

Picture ReadPicture(const std::string& path, QSize box, const PictureLimits& limits,
                    const std::function<bool()>& cancelled) {
  using Status = hueward::FirstFrame::Status;
  // The file is opened by its bytes, so that a name that is not UTF-8 opens
  // too; a pipe or a device is no picture.
  QFile file;
  const int descriptor = hueward::OpenFileToRead(path);
  if (descriptor < 0) return {};
  if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    hueward::CloseFileToRead(descriptor);
    return {};
  }
  if (file.isSequential()) return {};
  const hueward::FirstFrame frame = hueward::ReadFirstFrame(
      [&file](std::uint8_t* into, std::size_t most) {
        const qint64 got = file.read(reinterpret_cast<char*>(into), static_cast<qint64>(most));
        return static_cast<std::size_t>(std::max<qint64>(got, 0));
      },
      limits, cancelled);
  file.close();
  switch (frame.status) {
    case Status::kFound: break;
    case Status::kTooLarge: return {Picture::Status::kTooLarge, {}};
    case Status::kUndecodable: return {};
    case Status::kCancelled: return {Picture::Status::kCancelled, {}};
  }

  // Qt is given the first frame alone; its own limit on the image it makes
  // is set to what the pixel limit lets through, should the two ever differ.
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(frame.bytes.data()),
                                                   static_cast<qsizetype>(frame.bytes.size()));
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer, "gif");
  reader.setAllocationLimit(static_cast<int>(std::min<std::int64_t>(limits.pixels * 4 / (1 << 20) + 1, 1 << 20)));
  QImage image = reader.read();
  if (cancelled()) return {Picture::Status::kCancelled, {}};
  if (image.isNull()) return {};
  const QSize fitted = image.size().scaled(box, Qt::KeepAspectRatio);
  if (!fitted.isEmpty() && fitted != image.size()) {
    // Large pictures are scaled smoothly; small ones (sprites) pixel by
    // pixel, so that they stay sharp.
    const bool smaller = fitted.width() < image.width();
    image = image.scaled(fitted, Qt::IgnoreAspectRatio, smaller ? Qt::SmoothTransformation : Qt::FastTransformation);
  }
  return {Picture::Status::kShown, std::move(image)};
}

struct PictureReader::Shared {
  std::mutex mutex;
  std::condition_variable asked;
  // Guarded by mutex: the read asked for and not yet started, and whether
  // the reader is going.
  std::optional<std::pair<std::uint64_t, std::string>> next;
  bool stopping = false;
  // The request wanted now, 0 for none: a read of any other gives up.
  std::atomic<std::uint64_t> wanted{0};
};

PictureReader::PictureReader(QObject* context, Done done, Read read)
    : m_context(context), m_done(std::move(done)), m_read(std::move(read)), m_shared(std::make_unique<Shared>()) {}

PictureReader::~PictureReader() {
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->next.reset();
    m_shared->wanted = 0;
  }
  m_shared->asked.notify_all();
  if (m_thread) m_thread->join();
}

void PictureReader::Ask(std::uint64_t request, std::string path) {
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->next.emplace(request, path);
    m_shared->wanted = request;
  }
  if (!m_thread) m_thread = hueward::TryStartThread([this] { Work(); });
  if (m_thread) {
    m_shared->asked.notify_one();
    return;
  }
  // The system gives no thread: the picture is read here, the window
  // waiting, which the limits keep short.
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->next.reset();
  }
  m_done(request, m_read(path, [] { return false; }));
}

void PictureReader::Cancel() {
  std::lock_guard lock(m_shared->mutex);
  m_shared->next.reset();
  m_shared->wanted = 0;
}

void PictureReader::Work() {
  Shared& shared = *m_shared;
  for (;;) {
    std::uint64_t request = 0;
    std::string path;
    {
      std::unique_lock lock(shared.mutex);
      shared.asked.wait(lock, [&] { return shared.stopping || shared.next.has_value(); });
      if (shared.stopping) return;
      request = shared.next->first;
      path = std::move(shared.next->second);
      shared.next.reset();
    }
    Picture picture = m_read(path, [&shared, request] { return shared.wanted != request; });
    // Handed over under the lock, so that none is once the reader is going.
    std::lock_guard lock(shared.mutex);
    if (shared.stopping) return;
    if (shared.wanted != request || picture.status == Picture::Status::kCancelled) continue;
    QMetaObject::invokeMethod(
        m_context, [done = m_done, request, picture = std::move(picture)] { done(request, picture); },
        Qt::QueuedConnection);
  }
}
