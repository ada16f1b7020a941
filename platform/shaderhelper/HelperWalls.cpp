#include "platform/shaderhelper/HelperWalls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace shaderhelper {

namespace {

std::string failure(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// Every thread's capabilities are its own: a helper started by root keeps none on this one.
bool dropCapabilities(std::string& why)
{
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, none) != 0) {
        why = failure("capset", errno);
        return false;
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0); // EINVAL on kernels without ambient sets
    return true;
}

// Rights of Landlock's third version and later, past the header of older systems.
constexpr __u64 kTruncate = 1ULL << 14;

constexpr __u64 kReadDirectory = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE |
                                 LANDLOCK_ACCESS_FS_READ_DIR;
constexpr __u64 kReadFile = LANDLOCK_ACCESS_FS_READ_FILE;

// What the helper may still read: the libraries and data its jobs' libraries load late, the
// processor list, and the devices a driver reopens. Nothing of the user's, the game's or /etc.
struct Readable {
    const char* path;
    __u64 access;
} const kReadable[] = {
    {"/usr", kReadDirectory},
    {"/lib", kReadDirectory},
    {"/lib64", kReadDirectory},
    {"/sys/devices/system/cpu", kReadDirectory},
    {"/dev/dri", LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR},
    {"/dev/null", kReadFile},
    {"/dev/zero", kReadFile},
    {"/dev/urandom", kReadFile},
};

long landlockCreate(const landlock_ruleset_attr* attributes, size_t size, __u32 flags)
{
    return syscall(SYS_landlock_create_ruleset, attributes, size, flags);
}

// -1 with why when the rule set could not be raised, 0 when the kernel has no Landlock, else 1.
int raiseLandlock(std::string& why)
{
    const long abi = landlockCreate(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 0) {
        if (errno == ENOSYS || errno == EOPNOTSUPP)
            return 0;
        why = failure("landlock_create_ruleset", errno);
        return -1;
    }
    // Every right on files this kernel knows is handled, and so refused but where a rule grants it.
    __u64 handled = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
    if (abi >= 2)
        handled |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3)
        handled |= kTruncate;
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs = handled;
    const int ruleset = int(landlockCreate(&attributes, sizeof attributes, 0));
    if (ruleset < 0) {
        why = failure("landlock_create_ruleset", errno);
        return -1;
    }
    for (const Readable& readable : kReadable) {
        const int path = ::open(readable.path, O_PATH | O_CLOEXEC);
        if (path < 0)
            continue; // a folder this system does not have
        landlock_path_beneath_attr beneath{};
        beneath.allowed_access = readable.access & handled;
        beneath.parent_fd = path;
        const long added = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
        const int error = errno;
        ::close(path);
        if (added != 0) {
            why = failure((std::string("landlock_add_rule ") + readable.path).c_str(), error);
            ::close(ruleset);
            return -1;
        }
    }
    const long restricted = syscall(SYS_landlock_restrict_self, ruleset, 0);
    const int error = errno;
    ::close(ruleset);
    if (restricted != 0) {
        why = failure("landlock_restrict_self", error);
        return -1;
    }
    return 1;
}

// A comparison of the call's argument arg, every field set (libseccomp's macros leave some to
// the compiler, which clang warns of).
scmp_arg_cmp argument(unsigned arg, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0)
{
    scmp_arg_cmp comparison;
    comparison.arg = arg;
    comparison.op = op;
    comparison.datum_a = a;
    comparison.datum_b = b;
    return comparison;
}

struct Filter {
    scmp_filter_ctx context;
    int error = 0;

    void rule(uint32_t action, int call, unsigned count = 0, scmp_arg_cmp comparison = scmp_arg_cmp())
    {
        // A call this architecture does not have is none the helper can make.
        if (call < 0 || error != 0)
            return;
        const int added = count ? seccomp_rule_add(context, action, call, 1, comparison)
                                : seccomp_rule_add(context, action, call, 0);
        if (added != 0)
            error = -added;
    }
    void refuse(int call) { rule(SCMP_ACT_ERRNO(EPERM), call); }
    void refuseWhen(int call, scmp_arg_cmp comparison) { rule(SCMP_ACT_ERRNO(EPERM), call, 1, comparison); }
};

// Refused with EPERM, on every thread: sockets, programs, processes, other processes' signals,
// memory and limits, opening a file for writing and every change to one. The rest is allowed: the jobs' libraries (threads, memory, futexes, the clock,
// random bytes) run as before.
bool raiseSeccomp(std::string& why)
{
    Filter filter{seccomp_init(SCMP_ACT_ALLOW)};
    if (!filter.context) {
        why = "seccomp_init failed";
        return false;
    }
    const pid_t self = getpid();
    for (int call : {SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen),
                     SCMP_SYS(accept), SCMP_SYS(accept4), SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork),
                     SCMP_SYS(vfork), SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev),
                     SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_getfd), SCMP_SYS(pidfd_send_signal), SCMP_SYS(tkill),
                     SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register),
                     SCMP_SYS(bpf), SCMP_SYS(perf_event_open), SCMP_SYS(userfaultfd), SCMP_SYS(mount),
                     SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(chroot), SCMP_SYS(unshare), SCMP_SYS(setns),
                     SCMP_SYS(open_tree), SCMP_SYS(move_mount), SCMP_SYS(fsopen), SCMP_SYS(fsconfig),
                     SCMP_SYS(fsmount), SCMP_SYS(fspick), SCMP_SYS(mount_setattr), SCMP_SYS(keyctl),
                     SCMP_SYS(add_key), SCMP_SYS(request_key), SCMP_SYS(name_to_handle_at),
                     SCMP_SYS(open_by_handle_at), SCMP_SYS(init_module), SCMP_SYS(finit_module),
                     SCMP_SYS(delete_module), SCMP_SYS(kexec_load), SCMP_SYS(kexec_file_load), SCMP_SYS(reboot),
                     SCMP_SYS(swapon), SCMP_SYS(swapoff), SCMP_SYS(acct), SCMP_SYS(quotactl),
                     SCMP_SYS(creat), SCMP_SYS(truncate), SCMP_SYS(ftruncate), SCMP_SYS(fallocate),
                     SCMP_SYS(unlink), SCMP_SYS(unlinkat), SCMP_SYS(rename), SCMP_SYS(renameat),
                     SCMP_SYS(renameat2), SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(rmdir), SCMP_SYS(link),
                     SCMP_SYS(linkat), SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(mknod), SCMP_SYS(mknodat),
                     SCMP_SYS(chmod), SCMP_SYS(fchmod), SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(fchown),
                     SCMP_SYS(lchown), SCMP_SYS(fchownat), SCMP_SYS(utime), SCMP_SYS(utimes),
                     SCMP_SYS(utimensat), SCMP_SYS(futimesat), SCMP_SYS(setxattr), SCMP_SYS(lsetxattr),
                     SCMP_SYS(fsetxattr), SCMP_SYS(removexattr), SCMP_SYS(lremovexattr),
                     SCMP_SYS(fremovexattr)})
        filter.refuse(call);
    // A thread of its own, never a process.
    filter.refuseWhen(SCMP_SYS(clone), argument(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    // clone3's flags are out of the filter's reach: the C library falls back to clone.
    filter.rule(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
    // Signals to itself alone: the game shares its process group.
    filter.refuseWhen(SCMP_SYS(kill), argument(0, SCMP_CMP_NE, scmp_datum_t(self)));
    filter.refuseWhen(SCMP_SYS(tgkill), argument(0, SCMP_CMP_NE, scmp_datum_t(self)));
    filter.refuseWhen(SCMP_SYS(rt_sigqueueinfo), argument(0, SCMP_CMP_NE, scmp_datum_t(self)));
    filter.refuseWhen(SCMP_SYS(rt_tgsigqueueinfo), argument(0, SCMP_CMP_NE, scmp_datum_t(self)));
    filter.refuseWhen(SCMP_SYS(prlimit64), argument(0, SCMP_CMP_NE, 0));
    // No file opened for writing, whatever Landlock allows: the threads a library started before
    // the walls are outside the Landlock rule set.
    for (int flag : {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC}) {
        filter.refuseWhen(SCMP_SYS(open), argument(1, SCMP_CMP_MASKED_EQ, scmp_datum_t(flag), scmp_datum_t(flag)));
        filter.refuseWhen(SCMP_SYS(openat), argument(2, SCMP_CMP_MASKED_EQ, scmp_datum_t(flag), scmp_datum_t(flag)));
    }
    // openat2's flags are out of reach too; the C library's open uses openat.
    filter.rule(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2));
    int error = filter.error;
    if (error == 0)
        error = -seccomp_attr_set(filter.context, SCMP_FLTATR_CTL_TSYNC, 1);
    if (error == 0)
        error = -seccomp_load(filter.context);
    seccomp_release(filter.context);
    if (error != 0) {
        why = failure("seccomp", error);
        return false;
    }
    return true;
}

} // namespace

bool raiseWalls(std::string& why, std::string& warning)
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        why = failure("PR_SET_NO_NEW_PRIVS", errno);
        return false;
    }
    if (!dropCapabilities(why))
        return false;
    const int landlock = raiseLandlock(why);
    if (landlock < 0)
        return false;
    if (landlock == 0)
        warning = "the kernel has no Landlock: the shader compiler can still read the user's files (it writes, "
                  "connects and starts nothing)";
    return raiseSeccomp(why);
}

} // namespace shaderhelper
