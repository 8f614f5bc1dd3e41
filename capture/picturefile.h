#pragma once

#include <QByteArray>
#include <QString>

// Writes the bytes to path all or nothing: through a temporary file in the
// same folder, renamed over the final name only once everything is written.
// On failure an existing file of that name is untouched, no temporary file
// is left, and errorString gives the system's reason.
bool writePictureFile(const QString &path, const QByteArray &bytes, QString *errorString);
