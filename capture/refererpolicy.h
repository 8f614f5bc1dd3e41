#pragma once

#include <QByteArray>
#include <QUrl>

#include <optional>

// The Referer the browser would send with a picture of page, by its
// default policy (strict-origin-when-cross-origin): the page's whole address
// without its fragment to the same origin, the page's origin to another, and
// nothing from an https page to an http picture or from a page that is not
// on the web.
std::optional<QByteArray> refererFor(const QUrl &page, const QUrl &picture);
