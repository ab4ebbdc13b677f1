#pragma once
// The program's picture: the window icon and the about box's image.

#include <QIcon>

QIcon ProgramIcon();
