#include "app/picture_reader.h"

#include <QFile>
#include <QIODevice>
#include <QImageReader>
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <span>
#include <utility>

#include "survey/format/gif_header.h"
#include "survey/platform/file_to_read.h"
#include "survey/platform/thread_start.h"

namespace {

// The start of a file and no more: a read at the limit ends there as at the
// end of the file, and notes whether the file goes on past it. A read once
// the picture is no longer wanted fails, which ends Qt's decoding too.
class FileStart final : public QIODevice {
 public:
  FileStart(QFile& file, qint64 limit, const std::function<bool()>& cancelled)
      : m_file(file), m_limit(limit), m_cancelled(cancelled) {}

  // Unbuffered: the file is buffered already, and the limit is kept exactly.
  bool Open() { return open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
  // Whether something was read, or asked for, at the limit of a file that
  // goes on past it.
  bool MetLimit() const { return m_file.size() > m_limit && (m_askedPastLimit || pos() >= m_limit); }
  // Whether a read was asked for at the limit of a file that goes on: what
  // Qt's reader does only when it needs more of the file.
  bool AskedPastLimit() const { return m_askedPastLimit; }

  bool isSequential() const override { return false; }
  qint64 size() const override { return std::min(m_file.size(), m_limit); }
  bool seek(qint64 at) override { return at >= 0 && at <= m_limit && m_file.seek(at) && QIODevice::seek(at); }

 protected:
  qint64 readData(char* data, qint64 most) override {
    if (m_cancelled()) return -1;
    const qint64 left = m_limit - m_file.pos();
    if (left <= 0) {
      m_askedPastLimit = m_askedPastLimit || m_file.size() > m_limit;
      return 0;
    }
    return m_file.read(data, std::min(most, left));
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QFile& m_file;
  const qint64 m_limit;
  const std::function<bool()>& m_cancelled;
  bool m_askedPastLimit = false;
};

enum class Extent { kWithin, kTooLarge, kNoFrame };

std::int64_t Area(int width, int height) { return std::int64_t{width} * height; }

int LittleEndian(const std::uint8_t* bytes) { return bytes[0] | (bytes[1] << 8); }

// Reads from just after the header to the first image descriptor, and
// tells whether the frame it describes reaches past the pixel limit. Qt
// draws a frame on the logical screen, but takes the frame's extent for the
// screen when the screen is empty or far larger than the frame: so both
// must be within the limit.
Extent FirstFrameExtent(QIODevice& device, const hueward::GifScreenHeader& header, std::int64_t pixels) {
  // Blocks are read, not skipped, so that one past the limit is seen to be.
  std::array<char, hueward::kPaletteBytes> skipped{};
  // GIF89a section 18: a global colour table follows when bit 7 is set.
  if ((header.bytes[10] & 0x80u) != 0) {
    const qint64 table = 3 * static_cast<qint64>(header.ColourCount());
    if (device.read(skipped.data(), table) != table) return Extent::kNoFrame;
  }
  for (;;) {
    char introducer = 0;
    if (!device.getChar(&introducer)) return Extent::kNoFrame;
    if (introducer == ',') {
      // Section 20, Image Descriptor: left, top, width and height, each
      // unsigned, low byte first, then a packed byte.
      std::array<std::uint8_t, 9> descriptor{};
      if (device.read(reinterpret_cast<char*>(descriptor.data()), 9) != 9) return Extent::kNoFrame;
      const int right = LittleEndian(&descriptor[0]) + LittleEndian(&descriptor[4]);
      const int bottom = LittleEndian(&descriptor[2]) + LittleEndian(&descriptor[6]);
      return Area(right, bottom) > pixels ? Extent::kTooLarge : Extent::kWithin;
    }
    // The trailer, or a byte that starts no block: Qt's reader stops there.
    if (introducer != '!') return Extent::kNoFrame;
    // Sections 23 to 26: an extension is a label, then data sub-blocks
    // (section 15), each its size first, ended by one of size 0.
    char label = 0;
    if (!device.getChar(&label)) return Extent::kNoFrame;
    for (char size = 0; device.getChar(&size) && size != 0;) {
      const auto length = static_cast<qint64>(static_cast<std::uint8_t>(size));
      if (device.read(skipped.data(), length) != length) return Extent::kNoFrame;
    }
  }
}

}  // namespace

Picture ReadPicture(const std::string& path, QSize box, const PictureLimits& limits,
                    const std::function<bool()>& cancelled) {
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
  FileStart start(file, limits.bytes, cancelled);
  if (!start.Open()) return {};

  // The size is judged from the header, as the survey reads it, and from the
  // first image descriptor; never from Qt's reader, which would read every
  // frame of the file to give it.
  std::array<std::uint8_t, hueward::kHeaderBytes> bytes{};
  const qint64 got = start.read(reinterpret_cast<char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  const std::size_t length = static_cast<std::size_t>(std::max<qint64>(got, 0));
  const hueward::HeaderRead header = hueward::ReadHeader(std::span<const std::uint8_t>(bytes.data(), length));
  if (cancelled()) return {Picture::Status::kCancelled, {}};
  if (header.status != hueward::HeaderStatus::kValid) return {};
  if (Area(header.header.Width(), header.header.Height()) > limits.pixels) return {Picture::Status::kTooLarge, {}};
  const Extent extent = FirstFrameExtent(start, header.header, limits.pixels);
  if (cancelled()) return {Picture::Status::kCancelled, {}};
  if (extent == Extent::kTooLarge || (extent == Extent::kNoFrame && start.MetLimit())) {
    return {Picture::Status::kTooLarge, {}};
  }
  if (extent == Extent::kNoFrame || !start.seek(0)) return {};

  // Only the first frame is read; Qt's own limit on the image it makes is
  // set to what the pixel limit lets through, should the two ever differ.
  QImageReader reader(&start, "gif");
  reader.setAllocationLimit(static_cast<int>(std::min<std::int64_t>(limits.pixels * 4 / (1 << 20) + 1, 1 << 20)));
  QImage image = reader.read();
  if (cancelled()) return {Picture::Status::kCancelled, {}};
  // A frame cut by the limit would be shown half drawn.
  if (start.AskedPastLimit()) return {Picture::Status::kTooLarge, {}};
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
