#!/usr/bin/perl
# A small web server for scripts/example, so that the example needs no
# network but 127.0.0.1: it serves the files of ROOT, whole (200) or from
# a byte on (Range: bytes=N-, 206; 416 past the end), those under slow/ at
# 256 KiB/s, and answers 404 for anything else. It listens on a free port
# of 127.0.0.1, writes that port to PORT_FILE, and logs one line a request
# to LOG_FILE: "PATH STATUS FIRST_BYTE". Perl and its IO::Socket come with
# every Debian (perl-base).
# Usage: perl example-server.pl ROOT PORT_FILE LOG_FILE
use strict;
use warnings;
use IO::Socket::INET;

my ($root, $port_file, $log_file) = @ARGV;
die "usage: example-server.pl ROOT PORT_FILE LOG_FILE\n" unless defined $log_file;
my $server = IO::Socket::INET->new(
  LocalAddr => '127.0.0.1',
  LocalPort => 0,
  Listen    => 16,
  ReuseAddr => 1,
) or die "example-server: can't listen on 127.0.0.1: $!\n";
open(my $port, '>', "$port_file.new") or die "example-server: $port_file: $!\n";
print $port $server->sockport, "\n";
close $port;
rename("$port_file.new", $port_file) or die "example-server: $port_file: $!\n";
$SIG{CHLD} = 'IGNORE';    # children are reaped by the system

while (1) {
  my $client = $server->accept or next;
  my $pid = fork;
  if (defined $pid && $pid == 0) {
    close $server;
    serve($client);
    exit 0;
  }
  close $client;
}

# Answers with the status line and headers, after noting the request in
# the log (before the body: a client may go before the body has).
sub answer {
  my ($client, $status, @headers) = @_;
  our ($logged_path, $logged_from);
  if (open(my $log, '>>', $log_file)) {
    print $log "$logged_path ", substr($status, 0, 3), " $logged_from\n";
    close $log;
  }
  print $client "HTTP/1.1 $status\r\n", map({ "$_\r\n" } @headers),
    "Connection: close\r\n\r\n";
}

sub serve {
  my ($client) = @_;
  local $/ = "\r\n";
  my $request = <$client> // return;
  my ($path) = $request =~ m{^GET (/[^ ?#]*)};
  my $from = 0;
  while (defined(my $line = <$client>)) {
    last if $line eq "\r\n";
    $from = $1 if $line =~ /^Range: bytes=(\d+)-\r\n$/i;
  }
  our ($logged_path, $logged_from) = ($path // '-', $from);
  my $file = defined $path && $path !~ m{/\.\.(/|$)} ? "$root$path" : '';
  if ($file eq '' || !-f $file) {
    answer($client, '404 Not Found', 'Content-Length: 0');
  } else {
    my $size = -s $file;
    if ($from > 0 && $from >= $size) {
      answer($client, '416 Range Not Satisfiable', "Content-Range: bytes */$size",
        'Content-Length: 0');
    } else {
      my @range = $from > 0 ? ("Content-Range: bytes $from-" . ($size - 1) . "/$size") : ();
      answer($client, $from > 0 ? '206 Partial Content' : '200 OK',
        'Content-Type: application/octet-stream',
        'Content-Length: ' . ($size - $from), @range);
      open(my $in, '<:raw', $file) or return;
      seek($in, $from, 0);
      my $slow = $path =~ m{^/slow/};
      while (read($in, my $chunk, 16384)) {
        print $client $chunk or last;
        select(undef, undef, undef, 1 / 16) if $slow;    # 256 KiB/s
      }
    }
  }
}
