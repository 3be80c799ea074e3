// rtcorpus [FOLDER]: lists the fixtures with their flags, or writes each as FOLDER/NAME.cd (a
// CD file: WORD 1, then the records).
#include <cstdio>
#include <fstream>
#include <string>

#include "rtcorpus.h"

int main(int argc, char** argv) {
  for (const rtcorpus::Fixture& f : rtcorpus::Fixtures()) {
    std::printf("%s\t%s\n", f.name.c_str(), f.flags.c_str());
    if (argc > 1) {
      const tolva_test::Bytes bytes = tolva_test::CdFileBytes(f.records());
      std::ofstream out(std::string(argv[1]) + "/" + f.name + ".cd", std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out) return 1;
    }
  }
  return 0;
}
