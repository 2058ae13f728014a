// The program's icon, drawn rather than loaded so that every size is sharp: a rounded
// tile with two stations joined by messages going both ways, the bridge this program is.
// Window thread (or any thread without a QGuiApplication for DrawAppIcon).
#pragma once

#include <QIcon>
#include <QImage>

// The sizes a desktop asks for; the .desktop entry's icon is installed at each of them.
inline constexpr int kAppIconSizes[] = {16, 24, 32, 48, 256};

// One square image of size pixels, 32-bit with alpha. Needs no QGuiApplication.
QImage DrawAppIcon(int size);

// Every size of kAppIconSizes in one icon.
QIcon AppIcon();
