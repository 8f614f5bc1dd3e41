/*
 * Escapes plain text and wraps it in a pre-wrap paragraph.
 */
#include "plaintext.h"

QString richTextShowing(const QString &plain)
{
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + plain.toHtmlEscaped() + QStringLiteral("</p>");
}
