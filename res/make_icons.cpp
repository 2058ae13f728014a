// Writes the icon at every size as OUTDIR/<N>x<N>/apps/taveloproxy.png, the layout of a
// freedesktop icon theme, so the .desktop entry finds it once installed.
#include <cstdio>

#include <QDir>
#include <QString>

#include "res/app_icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icons OUTDIR\n");
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  for (int size : kAppIconSizes) {
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
    if (!QDir().mkpath(dir) || !DrawAppIcon(size).save(dir + QStringLiteral("/taveloproxy.png"), "PNG")) {
      std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(dir));
      return 1;
    }
  }
  return 0;
}
