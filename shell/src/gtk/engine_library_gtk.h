#pragma once

// The engine's libraries, loaded while GTK starts and the window is made.
//
// The program is linked without the engine: its calls into it go through
// entry points written at build time (cmake/engine_stubs.cmake), each of which
// binds itself on its first call. That keeps the engine's hundred-odd
// libraries out of the process's start, which then shows its window sooner;
// they load meanwhile on a thread of their own, one at a time
// (cmake/engine_load_order.cmake). A program linked with the engine (the
// tests' helpers) has no entry points, and finds every library already in.

namespace shell {

// Starts loading the engine on a thread of its own, once; the first call into
// the engine waits for it. To be called before GTK starts, once the engine's
// environment is set (the libraries' start reads it). A program that ends
// meanwhile waits for the library being loaded, and loads no further one.
void start_loading_engine();

}  // namespace shell

// The address of the engine's function `name`, once the engine has loaded
// (loading it now if nobody started it). An engine that can't be loaded, or
// lacks a function the program was built to call, ends the program as any
// failed start does. Called by the entry points only.
extern "C" void* shell_engine_symbol(const char* name) noexcept;
