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
// Qt's implicitly shared arrays (QByteArray, QString, QList) count their
// references atomically, but where the last reference drops inside Qt (its
// out-of-line clear() and assignments), the decrement is invisible and Qt
// hands the block to free() in a tail call, so the free looks like our
// code's, unordered with the decrement another thread made in our code
// before. Reports with that decrement on a stack are dropped: the other
// access is then the block's release, which the count orders in fact (the
// AddressSanitizer build catches a use after it).
//
// Qt counts the references to a connection's slot object with atomics the
// sanitizer cannot see, so when the last one drops on Qt's network thread
// the slot object's delete looks like a race with the connect that created
// it. Reports are dropped only where the directory client made that
// connection (its request's reply handlers, which run on the main thread).
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>

#include <dlfcn.h>

#include <QMetaObject>
#include <QObject>

#include <sanitizer/tsan_interface.h>

extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Network.so.6\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "race:pa_mutex_lock\n"
         "race:pa_packet_new_data\n"
         "race:pa_iochannel_read_with_ancil_data\n"
         "race:pa_srbchannel_read\n"
         // The message bus library publishes its lazily made mutexes the same
         // way; our code runs beneath it only through Qt's bus thread.
         "race:libdbus-1.so.3\n"
         "deadlock:libdbus-1.so.3\n"
         "race:QArrayData::deref\n"
         "race:velmora::VelmoraAPIClient::HTTPRequestOperationWithRequest\n";
}

// QProcess starts its children with clone(CLONE_VM | CLONE_VFORK), which the
// sanitizer does not follow: the child runs in our memory, on the calling
// thread's sanitizer state, and the sanitizer calls it makes on its way to
// exec (closing and duplicating descriptors, signal actions) rewrite that
// thread's record. The main thread then seems to hold no locks, and every
// access it makes under a mutex is reported as a race. A child started
// through fork() is one the sanitizer knows: it prepares for it and gives the
// child its own state. Qt itself starts children this way where it may not
// share memory with them, so its child function is written for both.
extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
  va_list rest;
  va_start(rest, arg);
  pid_t* parentTid = va_arg(rest, pid_t*);
  void* tls = va_arg(rest, void*);
  pid_t* childTid = va_arg(rest, pid_t*);
  va_end(rest);

  constexpr int kShared = CLONE_VM | CLONE_VFORK;
  const int others = flags & ~(kShared | CLONE_PIDFD | CSIGNAL);
  if ((flags & kShared) == kShared && others == 0 && (flags & CSIGNAL) == SIGCHLD) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(fn(arg));
    if (pid > 0 && (flags & CLONE_PIDFD)) {
      // clone() hands back a descriptor of the child, closed on exec.
      const long fd = ::syscall(SYS_pidfd_open, pid, 0);
      if (fd < 0) {
        const int e = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        errno = e;
        return -1;
      }
      *reinterpret_cast<int*>(parentTid) = static_cast<int>(fd);
    }
    return pid;
  }
  using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
  static const auto real = reinterpret_cast<Clone>(::dlsym(RTLD_NEXT, "clone"));
  return real(fn, stack, flags, arg, parentTid, tls, childTid);
}

// A functor queued to another thread (QMetaObject::invokeMethod, the way
// Velmora's worker threads hand their news to the main thread) travels in
// an event through Qt's event queue, whose lock the sanitizer cannot see:
// Qt is not built with it. Everything the sending thread wrote before it
// queued the call, the functor's own captures first, then looks unordered
// with what the receiving thread reads in it. So every queued functor goes
// through a relay that the sanitizer sees released by the sender and
// acquired by the receiver before the functor runs: the order Qt's queue
// gives in fact. Nothing else is excused, so a real race in what a functor
// touches after it was queued is still reported.
namespace {

class Relay : public QtPrivate::QSlotObjectBase {
 public:
  explicit Relay(QtPrivate::QSlotObjectBase* inner) : QSlotObjectBase(&impl), inner_(inner) {}

 private:
  // Each use of the relay acquires what the last one released: the sender's
  // writes before the call, the receiver's reads in it before the last
  // reference, dropped on either thread, deletes the functor.
  static void impl(int which, QSlotObjectBase* base, QObject* receiver, void** args, bool* ret) {
    __tsan_acquire(base);
    auto* self = static_cast<Relay*>(base);
    switch (which) {
      case Call:
        self->inner_->call(receiver, args);
        break;
      case Compare:
        *ret = self->inner_->compare(args);
        break;
      case Destroy:
        self->inner_->destroyIfLastRef();
        delete self;
        return;
    }
    __tsan_release(base);
  }

  QtPrivate::QSlotObjectBase* inner_;  // immutable after construction
};

}  // namespace

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot,
                                   Qt::ConnectionType type, void* ret) {
  using Real = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
  static const auto real =
      reinterpret_cast<Real>(::dlsym(RTLD_NEXT,
                                     "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSl"
                                     "otObjectBaseEN2Qt14ConnectionTypeEPv"));
  auto* relay = new Relay(slot);
  __tsan_release(relay);
  return real(object, relay, type, ret);
}
