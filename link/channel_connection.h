// The connector over the socket channel (socket_channel.h).
#ifndef ZUBRINOX_LINK_CHANNEL_CONNECTION_H_
#define ZUBRINOX_LINK_CHANNEL_CONNECTION_H_

#include "link/connection.h"

namespace termlink {

class ChannelConnector : public Connector {
 public:
  ConnectResult Connect(std::string_view terminal, uint16_t port, Deadline deadline) override;
};

}  // namespace termlink

#endif  // ZUBRINOX_LINK_CHANNEL_CONNECTION_H_
