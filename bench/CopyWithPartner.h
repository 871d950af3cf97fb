#pragma once

// A copy in the server role with its partner connected, plain or private,
// and the partner's line timed into its history.

#include "BenchSupport.h"
#include "Partner.h"
#include "Support.h"
#include "Unit1.h"
#include "platform/widgets/TMemo.h"

#include <QTextDocument>

#include <memory>
#include <optional>

namespace bench {

// A copy in the server role on a free port, with a partner: a raw socket on
// its plain port or, privately, the client end of the channel on the private
// port it listens on beside the plain one.
struct CopyWithPartner {
    explicit CopyWithPartner(bool privately = false)
    {
        quint16 port = 0;
        quint16 privatePort = discovery::NoPrivatePort;
        form = privately ? support::privateServerCopy(port, privatePort) : support::serverCopy(port);
        form->show();
        partner.emplace(privately ? privatePort : port, privately, [this] { return form->Busy; });
        form->NickName = QStringLiteral("ann");
    }

    std::unique_ptr<TForm1> form;
    std::optional<Partner> partner;
};

// A partner's line until it stands in the copy's history, round after
// round. The clock stops when the line is added to the history's document;
// painting it comes after and is not counted, as no raw socket paints either.
inline void timePeerToHistory(benchmark::State& state, CopyWithPartner& copy)
{
    const QByteArray message("bob: hello");
    QTextDocument* document = copy.form->Memo1->document();
    Clock::time_point shown;
    int blocks = document->blockCount();
    // At the history's budget an added line is followed by a removed one.
    const QMetaObject::Connection counting
        = QObject::connect(document, &QTextDocument::blockCountChanged, document, [&](int count) {
              if (count > blocks)
                  shown = Clock::now();
              blocks = count;
          });
    std::vector<double> samples;
    for (auto _ : state) {
        // The last round's painting is done before the clock starts.
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        copy.partner->send(message);
        turnLoopUntil([&] { return shown > start; });
        samples.push_back(std::chrono::duration<double, std::micro>(shown - start).count());
        state.SetIterationTime(samples.back() / 1e6);
    }
    QObject::disconnect(counting);
    reportPercentiles(state, samples);
}

}  // namespace bench
