// The process's start-up and shut-down order: what a Windows program creates by static
// initialisation, here one explicit sequence (StaticStartup before the entry, and
// StaticShutdown after it, undoing it in reverse); the 21 process singletons and
// modules; the engine start-up and shut-down run by the application object.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/util/singleton.h"

class basemodule_c;

constexpr int kSingletonCount = 21;

// Names of the singletons in creation order (position 1 first).
const char* SingletonName(int position);  // 1..21
// The object at a position, null before creation and after destruction.
servlib::singleton_c* SingletonAt(int position);

void CreateSingletons();
// Destroys them in reverse order, then checks the allocator for leaks and shows
// "Memory leak detected!" once when something is still allocated.
void DestroySingletons();

// Fills every seam that a library below the shell declares (links and hooks through
// which it reaches a higher library), after the singletons are created and before the
// init list; RemoveSeams puts their do-nothing defaults back at shut-down, before the
// singletons are destroyed. Traced as "+InstallSeams" and "-InstallSeams".
void InstallSeams();
void RemoveSeams();

// The enum descriptions, type names and tables the program registers at start-up, in
// their order (part of StaticStartup).
void RegisterStaticTables();
// Everything before the entry: the localization table, the singletons, the seams, the registered
// tables, the settings record, the crash handler, the upload client's instance. The
// singletons are destroyed at process exit (DestroySingletons with its leak check),
// after every static built later.
void StaticStartup();
// The rest, in reverse, at the end of the entry: the upload client, the settings record
// (written to its file), the enum descriptions, the seams.
void StaticShutdown();

// False when the archive set cannot be opened: the fatal path was taken (the file named,
// the box, the close asked for) and the rest of the start-up, which reads files, is left
// out.
bool EngineStartup();
void EngineShutdown();

// Copies the path into the source root, "\\" turned into "/", ending with "/".
void NormalizeFolderPath(std::u16string_view path);

// Modules the application starts and stops.
basemodule_c* UiGameModule();
basemodule_c* LocationModule();

// Test hooks: every singleton construction and destruction is reported by name
// ("+name", "-name"), and so are the seams; the leak check that DestroySingletons runs.
using startup_trace_fn = void (*)(const char* event);
void set_startup_trace(startup_trace_fn fn);
using leak_check_fn = bool (*)();  // true: no leak
void set_leak_check(leak_check_fn fn);
// Whether the main thread was pinned to processor 0 by the last EngineStartup.
bool MainThreadPinned();
// The processor the engine start-up pins the main thread to: the one the calling thread
// runs on, when the thread may run there, else the first it may use (-1: none known).
int MainThreadProcessor();
// The graphics device as the running client uses it. The draw log, which nothing in the
// running client reads, is kept only when the value (of ORV_DRAW_LOG) is "1", as the
// driven client may ask. Every pixel of the world is shaded in software, so the device
// draws on as many threads as the process may use processors, up to kMaxRasterThreads.
inline constexpr uint32_t kMaxRasterThreads = 8;
void ChooseAdapter(const char* drawLog);
// The block size of the file system of the current folder, recorded by EngineStartup for
// the streamed sound sources.
int BytesPerSector();
// The game-interface module's music player; null while the module is stopped.
class MusicPlayer;
MusicPlayer* GameMusic();
