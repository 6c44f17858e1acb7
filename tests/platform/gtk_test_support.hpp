#pragma once
// A display for the GTK tests. Without one they fail rather than skip, so that a test run that
// lost its virtual display (xvfb-run) cannot pass them unseen.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace kel::test {

inline bool gtk_available() {
  static const bool available = [] {
    g_setenv("NO_AT_BRIDGE", "1", FALSE);  // no accessibility bus in the tests
    return gtk_init_check(nullptr, nullptr);
  }();
  return available;
}

// Ends the calling test with a failure when GTK has no display.
#define KEL_NEED_DISPLAY()                                                            \
  do {                                                                                \
    if (!::kel::test::gtk_available()) {                                              \
      GTEST_FAIL() << "no display: run the GTK tests under xvfb-run (Debian's xvfb)"; \
    }                                                                                 \
  } while (false)

// Cancels every dialog still shown, so that a thread waiting for one gets its answer.
inline void cancel_open_dialogs() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(window)) {
      gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
    }
  }
  g_list_free(windows);
}

// Runs the main context on this thread until `answer` is ready, handing the first dialog that
// shows up to `act`. False when no answer came within a generous safety limit; the dialogs are
// then cancelled, so that the asking thread ends and the test fails instead of hanging in the
// answer's destructor.
template <class T>
bool pump_until_answered(std::future<T>& answer, const std::function<void(GtkWidget*)>& act) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool acted = false;
  while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > limit) {
      for (int tries = 0;
           tries < 500 && answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
           ++tries) {
        cancel_open_dialogs();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return false;
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!acted) {
      GList* windows = gtk_window_list_toplevels();
      for (GList* item = windows; item; item = item->next) {
        GtkWidget* window = GTK_WIDGET(item->data);
        if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(window)) {
          acted = true;
          act(window);
          break;
        }
      }
      g_list_free(windows);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return true;
}

}  // namespace kel::test
