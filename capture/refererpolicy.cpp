#include "refererpolicy.h"

namespace {

bool isWeb(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

int defaultPortOf(const QUrl &url)
{
    return url.scheme() == QLatin1String("https") ? 443 : 80;
}

int portOf(const QUrl &url)
{
    return url.port(defaultPortOf(url));
}

} // namespace

std::optional<QByteArray> refererFor(const QUrl &page, const QUrl &picture)
{
    if (!isWeb(page) || !isWeb(picture) || page.host().isEmpty())
        return std::nullopt;
    if (page.scheme() == QLatin1String("https") && picture.scheme() == QLatin1String("http"))
        return std::nullopt;
    const bool sameOrigin = page.scheme() == picture.scheme() && page.host() == picture.host()
            && portOf(page) == portOf(picture);
    if (sameOrigin)
        return page.adjusted(QUrl::RemoveFragment | QUrl::RemoveUserInfo).toEncoded();
    QUrl origin;
    origin.setScheme(page.scheme());
    origin.setHost(page.host());
    if (portOf(page) != defaultPortOf(page))
        origin.setPort(portOf(page));
    origin.setPath(QStringLiteral("/"));
    return origin.toEncoded();
}
