// Runs every window test object under one application; the exit code counts the failed ones.
#include "windowRig.h"

#include <QApplication>
#include <QTest>

namespace plenvora {
namespace {

std::vector<TWindowTestFactory>& Factories()
{
    static std::vector<TWindowTestFactory> factories;
    return factories;
}

}  // namespace

int RegisterWindowTest(TWindowTestFactory factory)
{
    Factories().push_back(std::move(factory));
    return static_cast<int>(Factories().size());
}

}  // namespace plenvora

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    for (const plenvora::TWindowTestFactory& factory : plenvora::Factories()) {
        const std::unique_ptr<QObject> test = factory();
        failed += QTest::qExec(test.get(), argc, argv) != 0 ? 1 : 0;
    }
    return failed;
}
