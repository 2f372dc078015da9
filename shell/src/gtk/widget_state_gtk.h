#pragma once

// State that lives exactly as long as a widget: attached with attach_state(),
// deleted when the widget is destroyed (GTK's dispose), not when its last
// reference goes. A view can outlive its window for a while (the engine or a
// pending callback may hold a reference); timers and handlers on global
// objects must not fire on it in between. Members of the state that own a
// timer or a handler use TimerSource and SignalHandler, which undo themselves.

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace shell {

namespace detail {

template <typename T>
void delete_state(gpointer state)
{
    delete static_cast<T*>(state);
}

inline void drop_state(GtkWidget* widget, gpointer key)
{
    // The widget's own handlers that were given the state go first; then the
    // destroy notify given to g_object_set_data_full deletes it.
    if (gpointer state = g_object_get_data(G_OBJECT(widget), static_cast<const char*>(key)))
        g_signal_handlers_disconnect_by_data(widget, state);
    g_object_set_data(G_OBJECT(widget), static_cast<const char*>(key), nullptr);
}

}  // namespace detail

// Attaches `state` to `widget` under `key` (a string literal) and returns it.
// Handlers on the widget itself whose data is the state are disconnected with
// it; handlers on other objects belong in a SignalHandler member (or
// g_signal_connect_object with the widget).
// The window's own record, which the states of its children refer to while
// they are destroyed, is attached with `Lifetime::OutlivesChildren`: GTK
// destroys a container's children after every "destroy" handler of the
// container has run, so such a record goes only when the widget is finalized.
// It may hold no timer and no handler of its own.
enum class Lifetime { UntilDestroy, OutlivesChildren };

template <typename T>
T& attach_state(GtkWidget* widget, const char* key, std::unique_ptr<T> state,
                Lifetime lifetime = Lifetime::UntilDestroy)
{
    T* raw = state.release();
    g_object_set_data_full(G_OBJECT(widget), key, raw, detail::delete_state<T>);
    if (lifetime == Lifetime::UntilDestroy)
        g_signal_connect(widget, "destroy", G_CALLBACK(detail::drop_state), const_cast<char*>(key));
    return *raw;
}

// The state attached under `key`, or null when there is none (or the widget
// has been destroyed).
template <typename T>
T* state_of(GtkWidget* widget, const char* key)
{
    return static_cast<T*>(g_object_get_data(G_OBJECT(widget), key));
}

// A GLib timer or idle source, removed when this goes.
class TimerSource {
public:
    TimerSource() = default;
    TimerSource(const TimerSource&) = delete;
    TimerSource& operator=(const TimerSource&) = delete;
    ~TimerSource() { cancel(); }

    // Replaces any pending source with one that calls `callback(data)` after
    // `milliseconds` (0: when idle). The name shows in profilers and in GLib's
    // debugging output.
    void start(const char* name, guint milliseconds, GSourceFunc callback, gpointer data)
    {
        cancel();
        id_ = milliseconds == 0 ? g_idle_add(callback, data)
              : milliseconds % 1000 == 0
                  ? g_timeout_add_seconds(milliseconds / 1000, callback, data)
                  : g_timeout_add(milliseconds, callback, data);
        g_source_set_name_by_id(id_, name);
    }
    // For the callback, which returns G_SOURCE_REMOVE: the source is gone.
    void fired() noexcept { id_ = 0; }
    void cancel() noexcept
    {
        if (id_ != 0) g_source_remove(id_);
        id_ = 0;
    }
    bool pending() const noexcept { return id_ != 0; }

private:
    guint id_ = 0;
};

// A handler on an object that may outlive the state holding it (the network
// monitor, the web context), disconnected when this goes.
class SignalHandler {
public:
    SignalHandler() = default;
    SignalHandler(const SignalHandler&) = delete;
    SignalHandler& operator=(const SignalHandler&) = delete;
    ~SignalHandler() { disconnect(); }

    void connect(gpointer instance, const char* signal, GCallback callback, gpointer data)
    {
        disconnect();
        instance_ = G_OBJECT(instance);
        g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
        id_ = g_signal_connect(instance_, signal, callback, data);
    }
    void disconnect() noexcept
    {
        if (instance_ == nullptr) return;
        g_signal_handler_disconnect(instance_, id_);
        g_object_remove_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
        instance_ = nullptr;
        id_ = 0;
    }
    bool connected() const noexcept { return instance_ != nullptr; }

private:
    GObject* instance_ = nullptr;
    gulong id_ = 0;
};

}  // namespace shell
