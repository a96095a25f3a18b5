// Helpers of the tests that need an ordinary user's file permissions while the tests run as
// root, who passes every permission check: a piece of the test runs in a forked child that
// has become the user "nobody", in a folder under /tmp that this user can reach.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

struct UnprivilegedUser {
    uid_t uid;
    gid_t gid;
};

// The user "nobody" with the group "nogroup" (its own group where that does not exist).
inline UnprivilegedUser unprivilegedUser()
{
    const passwd* pw = ::getpwnam("nobody");
    const uid_t uid = pw ? pw->pw_uid : 65534;
    const group* gr = ::getgrnam("nogroup");
    const gid_t gid = gr ? gr->gr_gid : (pw ? pw->pw_gid : 65534);
    return {uid, gid};
}

// A temporary folder under /tmp (not under $HOME or $TMPDIR, which may be closed to other
// users), open to everyone for reading and searching.
class SharedTemporaryFolder {
public:
    SharedTemporaryFolder() : m_dir(QStringLiteral("/tmp/trilvan-test-XXXXXX"))
    {
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    }
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// Gives `path` to `uid`:`gid` with `mode`; false when that fails.
inline bool setOwnerAndMode(const QString& path, uid_t uid, gid_t gid, mode_t mode)
{
    const QByteArray native = QFile::encodeName(path);
    return ::chown(native.constData(), uid, gid) == 0 && ::chmod(native.constData(), mode) == 0;
}

// Runs `body` in a forked child that has become the unprivileged user, with
// `extraGroups` as further groups, and returns what it returned. Assertions belong in
// the caller: the child only reports. A child that cannot switch users or that ends
// abnormally gives a text that says so.
inline std::string runAsUnprivileged(const std::function<std::string()>& body,
                                     const std::vector<gid_t>& extraGroups = {})
{
    int channel[2];
    if (::pipe(channel) != 0)
        return "pipe failed";
    const UnprivilegedUser user = unprivilegedUser();
    const pid_t child = ::fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        ::close(channel[0]);
        std::vector<gid_t> groups{user.gid};
        groups.insert(groups.end(), extraGroups.begin(), extraGroups.end());
        std::string report;
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0
            || ::geteuid() == 0)
            report = "could not become the unprivileged user";
        else
            report = body();
        const char* data = report.data();
        std::size_t left = report.size();
        while (left > 0) {
            const ssize_t written = ::write(channel[1], data, left);
            if (written <= 0)
                break;
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        ::_exit(0);  // no destructors of the test process run twice
    }
    ::close(channel[1]);
    std::string report;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(channel[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        report.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += " [child ended abnormally]";
    return report;
}

}  // namespace testsupport
