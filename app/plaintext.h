#pragma once

#include <QString>

// Text from a page or a server is shown as plain text, never as markup: Qt
// takes a text that looks like markup (Qt::mightBeRichText()) for rich text
// wherever a widget may show either. A message box is told its texts are
// plain (showModalBox()); a tooltip cannot be told, so it is given rich
// text that shows the plain text as it is, its spaces and line breaks kept.
QString richTextShowing(const QString &plain);
