#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

// Notices a peer that has vanished while text waits for its
// acknowledgement. Keepalive probes cover an idle connection only, and the
// system's own limit on unacknowledged data would also cut off a peer that
// answers every probe of its closed window without reading: one that is
// alive but stopped or busy. The watch asks the system instead whether
// the peer answers, about once a second, only while something is
// unacknowledged; a peer that answers is kept however long it does not
// read.
class SilenceWatch final {
public:
    SilenceWatch();

    // Sets up the connected descriptor and watches it from now on. When
    // the peer has not answered for too long, the descriptor is set to end
    // with a reset when it is closed, and vanished runs, guarded.
    void watch(qintptr descriptor, std::function<void()> vanished);

    // Something is on its way to the peer: watched until the peer has
    // acknowledged all of it.
    void sending();

    // The connection has ended.
    void stop();

private:
    void check();

    qintptr fd = -1;
    std::function<void()> vanished;
    QTimer timer;
    QElapsedTimer silentFor;
};
