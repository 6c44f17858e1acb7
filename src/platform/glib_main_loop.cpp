/*
 * post gathers tasks in a TaskQueue and adds an idle source only when push returns true; that
 * source drains the queue and removes itself. post_after gives each task its own timeout source.
 */
#include "platform/glib_main_loop.hpp"

#include <glib.h>

#include <memory>
#include <utility>

#include "app/guarded_task.hpp"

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

void GlibMainLoop::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  using Task = std::function<void()>;
  auto owned = std::make_unique<Task>(std::move(task));
  // The source owns the task, and its destroy notify frees it; a negative delay becomes zero.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count() > 0 ? delay.count() : 0),
      [](gpointer data) -> gboolean {
        run_guarded(*static_cast<Task*>(data), "main-loop");
        return G_SOURCE_REMOVE;
      },
      owned.release(), [](gpointer data) { delete static_cast<Task*>(data); });
}

}  // namespace kel
