#pragma once

#include "tests/support/test_env.h"
#include "ui/account/main_window.h"

#include <QSettings>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace orvane::test {

// Isolated settings and log capture for each test.
class SignInTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The settings the login page reads and writes.
    static std::unique_ptr<QSettings> settings();
    std::unique_ptr<ui::MainWindow> make_window();

    IsolatedEnvironment env;
};

// The content the window's canvas shows (the login page's root), or null.
QWidget* page_of(const ui::MainWindow& window);

template <typename T>
T* page_child(const ui::MainWindow& window, const char* name, int index = 0)
{
    QWidget* page = page_of(window);
    if (!page)
        return nullptr;
    const QList<T*> found = page->findChildren<T*>(QString::fromLatin1(name));
    return index < found.size() ? found[index] : nullptr;
}

// True when some pixel of the widget's rendering has this colour (within 2
// per channel).
bool renders_colour(QWidget* widget, const QColor& colour);

}  // namespace orvane::test
