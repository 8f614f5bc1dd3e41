#pragma once

#include <QIcon>

// The program's icon (the desktop's tessavo.svg), drawn at the sizes title
// bars, task bars and window switchers ask for.
QIcon applicationIcon();
