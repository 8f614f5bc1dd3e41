/*
 * Refuses a hidden page's requests by resource type alone, whatever their address, before they go
 * out to the network.
 */
#include "scanrequestfilter.h"

void ScanRequestFilter::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    switch (info.resourceType()) {
    case QWebEngineUrlRequestInfo::ResourceTypeFontResource:
    case QWebEngineUrlRequestInfo::ResourceTypeMedia:
    case QWebEngineUrlRequestInfo::ResourceTypeObject:
    case QWebEngineUrlRequestInfo::ResourceTypePluginResource:
    case QWebEngineUrlRequestInfo::ResourceTypeFavicon:
    case QWebEngineUrlRequestInfo::ResourceTypePrefetch:
    case QWebEngineUrlRequestInfo::ResourceTypePing:
    case QWebEngineUrlRequestInfo::ResourceTypeCspReport:
        info.block(true);
        break;
    // Types not listed above, images among them, go through unchanged, as would a type added to
    // the engine later.
    default:
        break;
    }
}
