// ThreadSanitizer settings compiled into every binary of the ThreadSanitizer
// build. Qt and GLib are not built with the sanitizer: their own threads'
// memory operations and locks are invisible to it, so what they allocate,
// free and copy among themselves is not judged. Our code's accesses are
// still checked wherever they happen.
//
// The sound library is not suppressed wholesale, because its locks are what
// order our audio callbacks against the player's threads, and the sanitizer
// must keep seeing them. One thing in it is a known false report: it creates
// some mutexes lazily and publishes them through its own atomic pointer,
// which the sanitizer cannot see, so the first lock of such a mutex from
// another thread looks like a race with the malloc that created it. Only
// reports with the library's lock function on a stack are dropped; our code
// never runs beneath it. The same holds for its packets: it recycles them
// through a lock-free free list of its own, so a packet freed on one thread
// and filled on another (by any of the ways it reads a packet) looks like a
// race between the two fills.
//
// Qt counts the references to a connection's slot object with atomics the
// sanitizer cannot see, so when the last one drops on Qt's network thread
// the slot object's delete looks like a race with the connect that created
// it. Reports are dropped only where the directory client made that
// connection (its request's reply handlers, which run on the main thread).
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Network.so.6\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "race:pa_mutex_lock\n"
         "race:pa_packet_new_data\n"
         "race:pa_iochannel_read_with_ancil_data\n"
         "race:pa_srbchannel_read\n"
         "race:velmora::VelmoraAPIClient::HTTPRequestOperationWithRequest\n";
}
