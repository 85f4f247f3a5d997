/*
 * Gives pages their address under the embedded scheme and answers WebKit's requests for that
 * scheme from the serve callback in the host's options.
 */
#include "platform/shell/webkitgtk/host.h"

namespace vesk::shell {

std::string page_url(const std::string& page) {
  if (page.find("://") != std::string::npos) return page;
  // One leading slash is dropped, so "index.html" and "/index.html" both end in
  // "://localhost/index.html".
  return std::string(kPageScheme) + "://localhost/" + (page.rfind('/', 0) == 0 ? page.substr(1) : page);
}

void serve_request(WebKitURISchemeRequest* request, gpointer p) {
  auto* s = static_cast<WebKitBackend::State*>(p);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A host without a serve callback takes the same not-found path as a page that could not be
  // served.
  auto asset = s->options.serve ? s->options.serve(path ? path : "/") : Result<PageAsset>(fail("no pages"));
  if (!asset) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  // g_bytes_new copies the data, so WebKit can go on reading the stream after asset is gone.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace vesk::shell
