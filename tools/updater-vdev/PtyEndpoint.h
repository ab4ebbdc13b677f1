#pragma once
// The device's serial side: the master end of a pseudo-terminal pair. The program opens the
// slave as its serial port, directly or through a COM name linked to it in the device map.

#include <string>

class TPtyEndpoint {
  public:
    TPtyEndpoint() = default;
    ~TPtyEndpoint();
    TPtyEndpoint(const TPtyEndpoint&) = delete;
    TPtyEndpoint& operator=(const TPtyEndpoint&) = delete;

    // Creates the pair and puts the slave in raw mode, so that nothing is echoed before the
    // program opens it.
    bool Open(std::string& error);
    // Creates the link folder/name -> slave; an existing link of that name is replaced, any
    // other file of that name is left alone and reported.
    bool LinkComName(const std::string& folder, const std::string& name, std::string& error);

    int Fd() const { return fd_; }
    const std::string& SlavePath() const { return slavePath_; }
    const std::string& LinkPath() const { return linkPath_; }

  private:
    int fd_ = -1;
    std::string slavePath_;
    std::string linkPath_;
};
