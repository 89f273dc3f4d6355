// Saves what the X server shows, the whole screen, as a PNG: the desktop
// tests' record of each step. With --ink X Y W H it also prints how many
// pixels of that rectangle are dark, as text is: enough to tell whether a
// list shows its names. With --crop X Y W H it saves that rectangle alone
// (a window, for the README's pictures).
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const bool ink = argc == 7 && std::strcmp(argv[2], "--ink") == 0;
  const bool crop = argc == 7 && std::strcmp(argv[2], "--crop") == 0;
  if (argc != 2 && !ink && !crop) {
    std::fprintf(stderr, "usage: screen_grab FILE.png [--ink|--crop X Y WIDTH HEIGHT]\n");
    return 2;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  QPixmap shot = screen ? screen->grabWindow(0) : QPixmap();
  if (crop && !shot.isNull()) {
    shot = shot.copy(QRect(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])));
  }
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "screen_grab: could not save %s\n", argv[1]);
    return 1;
  }
  if (ink) {
    const QImage image = shot.toImage();
    const QRect area = QRect(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]))
                           .intersected(image.rect());
    long dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        if (qGray(image.pixel(x, y)) < 96) ++dark;
      }
    }
    std::printf("%ld\n", dark);
  }
  return 0;
}
