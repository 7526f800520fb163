# An independent websocket peer for the client's interoperability tests: Debian's python3-websockets echo
# server on 127.0.0.1 at the port given, messages up to 16 MiB. A message "close" makes it close from its side.
# Run with Debian's /usr/bin/python3, which sees Debian's modules.
import asyncio
import sys

import websockets


async def echo(connection, *_):
    async for message in connection:
        if message == "close":
            await connection.close()
            return
        await connection.send(message)


async def main(port):
    async with websockets.serve(echo, "127.0.0.1", port, max_size=16 * 1024 * 1024):
        await asyncio.Future()


asyncio.run(main(int(sys.argv[1])))
