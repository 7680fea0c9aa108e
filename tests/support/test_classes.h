// Several test classes in one test program. QtTest writes the log file of
// "-o FILE,FORMAT" afresh for each class, so that only the last one's would
// be left: the n-th class after the first writes FILE.n instead.
#pragma once

#include <QByteArray>
#include <QTest>

#include <memory>
#include <vector>

namespace velmor::test {

template <typename... Classes> int runTestClasses(int argc, char** argv) {
    int status = 0;
    int n = 0;
    auto run = [&](auto test) {
        std::vector<QByteArray> arguments(argv, argv + argc);
        for (std::size_t i = 0; n > 0 && i + 1 < arguments.size(); ++i)
            if (arguments[i] == "-o") {
                QByteArray& file = arguments[i + 1];
                const qsizetype comma = file.lastIndexOf(',');
                file.insert(comma < 0 ? file.size() : comma, "." + QByteArray::number(n + 1));
            }
        std::vector<char*> pointers;
        for (QByteArray& argument : arguments)
            pointers.push_back(argument.data());
        status |= QTest::qExec(test.get(), static_cast<int>(pointers.size()), pointers.data());
        ++n;
    };
    (run(std::make_unique<Classes>()), ...);
    return status;
}

} // namespace velmor::test
