// Downloads: the shell decides where each one is saved, so that a download
// never costs the user a file. WebKit left to itself saves under the
// server's name and, when a file of that name exists, fails and removes it.
#include <cstdio>
#include <memory>

#include "../src/download_files.h"
#include "shell_internal.h"

namespace orvex::webshell {
namespace {

// WebKit writes a download to its destination with this ending and moves it
// into place when it is complete.
constexpr const char* kPartialSuffix = ".wkdownload";

std::string download_folder() {
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder && g_file_test(folder, G_FILE_TEST_IS_DIR)) return folder;
  return g_get_home_dir();
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  auto* reserved = static_cast<ReservedFile*>(g_object_get_data(G_OBJECT(download), "orvex-reserved"));
  if (reserved) remove_reserved_file(*reserved);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  auto reserved = reserve_download_file(download_folder(), clean_download_name(suggested ? suggested : ""),
                                        kPartialSuffix);
  if (!reserved) {
    std::fprintf(stderr, "webshell: download not saved: %s\n", reserved.error().c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(reserved->path.c_str(), nullptr, nullptr);
  // The name is ours now: WebKit replaces the empty file we created.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  g_object_set_data_full(G_OBJECT(download), "orvex-reserved", new ReservedFile(std::move(*reserved)),
                         [](gpointer data) { delete static_cast<ReservedFile*>(data); });
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

void attach_download_defaults(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace orvex::webshell
