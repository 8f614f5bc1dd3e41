#include "imageaddresses.h"

QStringList imageAddresses(const HtmlDocument &document)
{
    QStringList addresses;
    for (const HtmlElement &element : document.all) {
        // Exactly "IMG": an XHTML or SVG image reports another name and is not one.
        if (element.tagName == QLatin1String("IMG"))
            addresses.append(element.src);
    }
    return addresses;
}
