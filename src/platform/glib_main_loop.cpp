#include "platform/glib_main_loop.hpp"

#include <glib.h>

#include <utility>

namespace kel {

void GlibMainLoop::post(std::function<void()> task) {
  if (!queue_.push(std::move(task))) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        static_cast<TaskQueue*>(data)->drain();
        return G_SOURCE_REMOVE;
      },
      &queue_, nullptr);
}

}  // namespace kel
