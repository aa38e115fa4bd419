#include "ui/SiteListModel.h"

#include "UiTestSupport.h"
#include "monitor/AlertChain.h"
#include "monitor/CheckPass.h"
#include "monitor/PassGate.h"
#include "monitor/SiteList.h"
#include "ui/CSiteListCtrl.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPersistentModelIndex>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using uitest::Page;
using uitest::Site;

namespace {

std::string Cell(const SiteListModel& model, int row, int column)
{
    return model.data(model.index(row, column)).toString().toStdString();
}

// The model shows exactly the list's rows, cell by cell.
void ExpectSame(const SiteListModel& model, const SiteList& list)
{
    ASSERT_EQ(model.rowCount(), list.RowCount());
    for (int row = 0; row < list.RowCount(); ++row)
        for (int column = 0; column < SiteEntry::kColumnCount; ++column)
            EXPECT_EQ(Cell(model, row, column),
                      list.Text(row, column) +
                          (column == SiteEntry::Status && list.Text(row, column) == "ERROR"
                               ? ": " + list.Reason(row)
                               : ""))
                << row << "," << column;
}

// The rows' one-letter addresses in order.
std::string Order(const SiteList& list)
{
    std::string order;
    for (int row = 0; row < list.RowCount(); ++row)
        order += list.Text(row, SiteEntry::Url);
    return order;
}

} // namespace

TEST(SiteListModelTest, FollowsTheListThroughAppendsRemovalsAndSorts)
{
    SiteList list;
    list.Append(Site("http://b.example/", "", "page b"));
    SiteListModel model(list);
    for (const char* url : {"http://c.example/", "http://a.example/", "http://d.example/"})
        list.Append(Site(url));
    ExpectSame(model, list);

    // A persistent index (what a selection holds) and a mark follow the entry.
    list.SetMark(1, SiteEntry::kErrorMark);                   // c
    const QPersistentModelIndex selected = model.index(2, 0); // a
    model.SortByColumn(SiteEntry::Url, true);                 // a, b, c, d
    ExpectSame(model, list);
    EXPECT_EQ(selected.row(), 0);

    ASSERT_TRUE(list.Remove(1));
    ExpectSame(model, list);
    model.SortByColumn(SiteEntry::Url, false);
    ExpectSame(model, list);
    EXPECT_EQ(selected.row(), 2);
    EXPECT_EQ(list.Mark(1), SiteEntry::kErrorMark); // c, in d, c, a

    list.Assign({Site("http://x.example/")});
    ExpectSame(model, list);
}

TEST(SiteListModelTest, PassOnAWorkerReachesTheModelAlsoWhileSorting)
{
    ScriptedHttpServer server;
    SiteList list;
    SiteListModel model(list);
    for (int i = 0; i < 40; ++i) {
        const std::string path = (i % 3 ? "/up/" : "/down/") + std::to_string(100 + i);
        server.SetResponse(path, Page(i % 3 ? "<p>all well</p>" : "<p>maintenance</p>"));
        list.Append(Site(server.url(path), "all well"));
    }

    AlertChain noAlerts;
    PassGate gate;
    CheckPass pass(list, nullptr, noAlerts, gate);
    std::atomic<bool> ended{false};
    std::thread worker([&] {
        pass.CheckSites();
        ended = true;
    });
    // Sort back and forth while the pass writes: outcomes follow the entries.
    bool ascending = false;
    int sorts = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &model, [&] {
        if (sorts++ < 10)
            model.SortByColumn(SiteEntry::Url, ascending = !ascending);
    });
    ASSERT_TRUE(uitest::RunUntil([&] { return ended.load(); }));
    worker.join();
    QCoreApplication::processEvents();

    ExpectSame(model, list);
    EXPECT_GT(sorts, 0);
    // The pass walks rows, so a sort can make it pass an entry by; but no
    // entry ever shows another's outcome.
    int checked = 0;
    for (int row = 0; row < list.RowCount(); ++row) {
        const bool up = list.Text(row, SiteEntry::Url).find("/up/") != std::string::npos;
        const std::string status = Cell(model, row, SiteEntry::Status);
        if (status == "-")
            continue;
        ++checked;
        EXPECT_EQ(status.substr(0, status.find(':')), up ? "OK" : "ERROR") << row;
        EXPECT_EQ(model.data(model.index(row, 4), Qt::BackgroundRole).isValid(), !up) << row;
    }
    EXPECT_GT(checked, 20);
}

TEST(SiteListModelTest, RedRowsAndOneLineCells)
{
    SiteList list;
    std::string page;
    for (int i = 0; i < 5000; ++i)
        page += "line " + std::to_string(i) + "\r\n";
    list.Append(Site("http://a.example/", "", page));
    list.Append(Site("http://b.example/", "", "-", SiteEntry::kErrorMark));
    SiteListModel model(list);
    for (int column = 0; column < SiteEntry::kColumnCount; ++column) {
        EXPECT_FALSE(model.data(model.index(0, column), Qt::BackgroundRole).isValid());
        EXPECT_EQ(model.data(model.index(1, column), Qt::BackgroundRole).value<QColor>(),
                  QColor(255, 180, 180));
        EXPECT_EQ(model.data(model.index(1, column), Qt::ForegroundRole).value<QColor>(),
                  QColor(0, 0, 0));
    }
    // A page shows its start on one line, never the whole of it.
    const QString shown = model.data(model.index(0, SiteEntry::LastResponse)).toString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("line 0  line 1  line 2")));
    EXPECT_FALSE(shown.contains(QLatin1Char('\n')) || shown.contains(QLatin1Char('\r')));
    EXPECT_LE(static_cast<std::size_t>(shown.size()), SiteListModel::kCellBytes);

    // Selected, the red row is still red, and unlike the unselected one.
    CSiteListCtrl view;
    view.SetSiteModel(&model);
    view.resize(600, 200);
    view.show();
    const int y = view.visualRect(model.index(1, 1)).center().y();
    EXPECT_EQ(view.viewport()->grab().toImage().pixelColor(260, y), QColor(255, 180, 180));
    view.setCurrentIndex(model.index(1, 1));
    const QColor selected = view.viewport()->grab().toImage().pixelColor(260, y);
    EXPECT_NE(selected, QColor(255, 180, 180));
    EXPECT_GT(selected.red(), selected.green() + 40);
}

TEST(SiteListModelTest, TipTexts)
{
    const std::string c78(78, 'x');
    std::string e100;
    for (int i = 0; i < 100; ++i)
        e100 += "é";
    struct Case
    {
        std::string response, tip;
    } const cases[] = {
        {"", ""},
        {"two\nlines", "two\nlines"},
        {c78, c78},
        {c78 + "y", c78 + "."},
        {std::string(200, 'z'), std::string(78, 'z') + "."},
        {e100, e100.substr(0, 78 * 2) + "."}, // characters, not bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(SiteListModel::TipText(c.response), c.tip) << c.response;

    // Any cell of a row shows that row's page; no tip for an empty page or
    // below the last row.
    SiteList list;
    list.Append(Site("http://a.example/", "", std::string(200, 'a')));
    list.Append(Site("http://b.example/", "", ""));
    list.Append(Site("http://c.example/", "", "page c"));
    // A checked site: why it is down shows in its Status cell, and with the
    // time atop its tip; a password in its address is not shown.
    SiteEntry down = Site("http://kim:s3cret@d.example/", "", "refused page");
    down.field(SiteEntry::Status) = "ERROR";
    down.reason = "connection refused";
    down.seconds = 0.5;
    list.Append(down);
    SiteListModel model(list);
    EXPECT_EQ(Cell(model, 3, SiteEntry::Status), "ERROR: connection refused");
    EXPECT_EQ(Cell(model, 3, SiteEntry::Url), "http://kim@d.example/");
    // A site that is up shows news, not the plain verdict.
    SiteList up;
    for (const char* reason : {"text found", "certificate expires in 6 days"}) {
        SiteEntry e = Site("https://e.example/", "", "page");
        e.field(SiteEntry::Status) = "OK";
        e.reason = reason;
        up.Append(e);
    }
    SiteListModel upModel(up);
    EXPECT_EQ(Cell(upModel, 0, SiteEntry::Status), "OK");
    EXPECT_EQ(Cell(upModel, 1, SiteEntry::Status), "OK: certificate expires in 6 days");
    CSiteListCtrl view;
    view.SetSiteModel(&model);
    view.resize(600, 300);
    view.show();
    const auto at = [&](int row, int column) {
        return view.ToolTipAt(view.visualRect(model.index(row, column)).center()).toStdString();
    };
    EXPECT_EQ(at(0, 2), std::string(78, 'a') + ".");
    EXPECT_EQ(at(1, 0), "");
    EXPECT_EQ(at(2, 1), "page c");
    EXPECT_EQ(at(3, 1), "ERROR: connection refused (0.50 s)\nrefused page");
    const QRect last = view.visualRect(model.index(3, 0));
    EXPECT_EQ(view.ToolTipAt(QPoint(last.center().x(), last.bottom() + 20)), QString());
}

TEST(SiteListModelTest, CompareIgnoresCaseInAnyScript)
{
    const std::string longPage(100000, 'p');
    struct Case
    {
        std::string a, b;
        int order;
    } const cases[] = {
        {"http://Example.com/", "http://example.COM/", 0},
        {"Äpfel", "äPFEL", 0},
        {"ÉCOLE", "école", 0},
        {"\xC4pfel", "\xE4pfel", 0}, // Windows single-byte text
        {"apple", "Banana", -1},
        {"_", "a", -1},
        {"abc", "abcd", -1},
        {"zebra", "Äpfel", -1},
        {longPage + "A", longPage + "a", 0},
        {longPage + "b", longPage + "A", 1},
    };
    for (const Case& c : cases) {
        const int order = SiteListModel::CompareText(c.a, c.b);
        EXPECT_EQ((order > 0) - (order < 0), c.order)
            << c.a.substr(0, 20) << " vs " << c.b.substr(0, 20);
    }
}

TEST(SiteListModelTest, HeadingClicksAlternateWithOneFlagForAllColumns)
{
    SiteList list;
    for (const auto& [url, search] :
         {std::pair{"b", "beta"}, {"A", "gamma"}, {"a", "alpha"}, {"c", "Beta"}})
        list.Append(Site(url, search));
    list.SetMark(3, SiteEntry::kErrorMark);
    SiteListModel model(list);
    CSiteListCtrl view;
    view.SetSiteModel(&model);
    view.show();

    // A real click on the heading, as a user makes it: descending first.
    const QPoint heading(view.header()->sectionViewportPosition(SiteEntry::Url) + 5, 5);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(
            type, heading, view.header()->viewport()->mapToGlobal(heading), Qt::LeftButton,
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.header()->viewport(), &event);
    }
    EXPECT_EQ(Order(list), "cbAa");
    view.OnColumnClick(SiteEntry::Url); // ascending; equal keys keep their order
    EXPECT_EQ(Order(list), "Aabc");
    view.OnColumnClick(SiteEntry::SearchText); // the flag is shared: descending
    EXPECT_EQ(Order(list), "Abca");
    EXPECT_EQ(list.Mark(2), SiteEntry::kErrorMark); // c kept its mark
}
