// Stands in for a writer or a sweeper in another process, container or machine:
//   temp_file_holder write DIR NAME   makes DIR/NAME through OutputFile, prints "ready" and its
//                                     temporary's name, commits when a line arrives on standard
//                                     input, then prints "committed" (or the error)
//   temp_file_holder sweep DIR        sweeps DIR once and prints how many files went
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "common/output_file.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
        try {
            const fs::path dir = argv[2];
            orv::OutputFile out(dir / argv[3], "image");
            for (const auto& entry : fs::directory_iterator(dir)) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with(".orv-")) std::cout << "ready " << name << std::endl;
            }
            out.write("whole", 5);
            std::string line;
            std::getline(std::cin, line);
            out.commit();
            std::cout << "committed" << std::endl;
            return 0;
        } catch (const std::exception& e) {
            std::cout << "failed: " << e.what() << std::endl;
            return 1;
        }
    }
    if (argc == 3 && std::strcmp(argv[1], "sweep") == 0) {
        std::cout << orv::remove_stale_temp_files(argv[2]) << std::endl;
        return 0;
    }
    std::fprintf(stderr, "usage: temp_file_holder write DIR NAME | sweep DIR\n");
    return 2;
}
