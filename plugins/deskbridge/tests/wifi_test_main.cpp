// gtest main of the Wi-Fi suite: a core application for QtDBus, and the
// system bus pointed at nothing until the suite makes its private one.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
